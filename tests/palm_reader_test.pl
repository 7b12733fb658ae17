#!/usr/bin/perl
# Reads the databases quillon writes with an independent library, Palm::PDB
# (Debian's libpalm-perl and libpalm-pdb-perl), through its generic
# Palm::Raw handler, and checks every field a reader relies on: the header's
# name, type, creator and record count; each record's attributes, category
# and unique ID; record 0's fields; and the text records' bytes, compared
# directly for stored databases and through a small decoder written here,
# from the token format in docs/format.md, for compressed ones.
#
#   perl tests/palm_reader_test.pl <quillon binary> [<runner>...]
#   perl tests/palm_reader_test.pl --golden tests/golden
#
# A runner (Wine, for a Windows build) starts the binary when given.
# The second form runs no program: it checks the committed golden databases
# (tests/golden/pdb/NAME.M.pdb, written from input/NAME with the switch -M)
# the same way, and the texts they read back to (text/NAME.lf, text/NAME.crlf).
#
# Exits 77 (reported by ctest as skipped) when the modules are missing.
use strict;
use warnings;

BEGIN {
  unless (eval { require Palm::PDB; require Palm::Raw; 1 }) {
    print "SKIPPED: the Perl modules Palm::PDB and Palm::Raw are not installed\n",
          "(Debian packages libpalm-perl and libpalm-pdb-perl)\n";
    exit 77;
  }
  Palm::Raw->import;  # registers the handler for every database type
}

use File::Temp qw(tempdir);
use Test::More;

my $usage = "usage: $0 <quillon binary> [<runner>...] | --golden <folder>\n";
my ($quillon, $golden, @runner);
if (@ARGV == 2 && $ARGV[0] eq '--golden') {
  $golden = $ARGV[1];
  -d "$golden/pdb" or die "$golden/pdb: not a folder\n";
} else {
  $quillon = shift @ARGV or die $usage;
  @runner = @ARGV;
  -x $quillon or die "$quillon: not an executable\n";
}
my $dir = tempdir(CLEANUP => 1);

use constant {
  RECORD_SIZE => 4096,
  FIXED_DATE  => 0x06D144AE,  # the creation and modification dates written
  EPOCH_1904  => 2082844800,  # Palm::PDB reports dates from 1970, not 1904
};

# ---------------------------------------------------------------- inputs

# A deterministic byte generator, so that the texts are the same on every run.
sub noise {
  my ($count, $seed) = @_;
  my $x = $seed;
  my $s = '';
  for (1 .. $count) {
    $x = ($x * 1103515245 + 12345) % 2147483648;
    $s .= chr(($x >> 16) & 0xFF);
  }
  return $s;
}

# Prose with CR LF line ends and words picked by the generator, so that the
# compressor finds repeats at many distances.
sub prose {
  my ($count, $seed) = @_;
  my @words = qw(the queen said alice rabbit hole curious and of down very
                 garden tea party hatter march hare dormouse tarts knave);
  my $x = $seed;
  my $s = '';
  my $column = 0;
  while (length $s < $count) {
    $x = ($x * 1103515245 + 12345) % 2147483648;
    my $word = $words[($x >> 16) % @words];
    $s .= $word;
    $column += length $word;
    if ($column > 60) { $s .= "\r\n"; $column = 0 } else { $s .= ' '; $column++ }
  }
  return substr $s, 0, $count;
}

my @inputs = (
  # label        text
  ['empty',      ''],
  ['one byte',   'A'],
  ['line ends',  "Line one\r\nLine two\rLine\x01 three\x00\n\tTabbed \xE9t\xE9 \x7F\r\r\n\r"],
  ['4096 bytes', prose(4096, 1)],
  # The 4096-byte cut falls between a CR and its LF: still one line end.
  ['4097 bytes', ('x' x 4095) . "\r\n"],
  ['ten records', prose(10 * RECORD_SIZE - 17, 2)],
  ['all bytes',  join('', map { chr } 0 .. 255) x 20],
  # Compressed under -b, these records come out larger than 4096 bytes.
  ['noise',      noise(3 * RECORD_SIZE, 3)],
);

# Switches, and what they mean for the database.
my @switch_sets = (
  # label      arguments          compressed binary category
  ['default',  [],                1, 0, 0],
  ['-n',       ['-n'],            0, 0, 0],
  ['-b',       ['-b'],            1, 1, 0],
  ['-n -b',    ['-n', '-b'],      0, 1, 0],
  ['\\n \\b',  ['\\n', '\\b'],    0, 1, 0],   # backslash as the switch prefix
  ['-nb',      ['-nb'],           0, 1, 0],   # every letter counts
  ['-nbc3',    ['-nbc3'],         0, 1, 3],   # c takes the rest of its word
  ['-r -x',    ['-r', '-x'],      1, 0, 0],   # -r reports only, -x is ignored
  ['-c9 -n',   ['-c9', '-n'],     0, 0, 9],
);
push @switch_sets, map { ["-c$_", ["-c$_"], 1, 0, $_] } 0 .. 15;
push @switch_sets,
  ['-c21',     ['-c21'],          1, 0, 5],   # low four bits only
  ['-c-1',     ['-c-1'],          1, 0, 15],
  ['-c',       ['-c'],            1, 0, 0],
  ['-c7x',     ['-c7x'],          1, 0, 7],
  ['-c3 -c12', ['-c3', '-c12'],   1, 0, 12];  # the last -c wins

# ---------------------------------------------------------------- model

# The clean-up before storing: CR LF and lone CR become LF (the test for a
# following LF looks at the input), then the bytes 0x00 to 0x08 are dropped.
# The clean-up of one piece; $lf_follows when the next piece begins with LF,
# so that a CR LF pair split by the cut is one line end.
sub clean {
  my ($s, $lf_follows) = @_;
  $s =~ s/\r\z// if $lf_follows;
  $s =~ s/\r\n/\n/g;
  $s =~ s/\r/\n/g;
  $s =~ s/[\x00-\x08]//g;
  return $s;
}

# Decodes one compressed record; dies on a token the format does not allow.
sub decompress {
  my @in = unpack 'C*', $_[0];
  my @out;
  my $i = 0;
  while ($i < @in) {
    my $t = $in[$i++];
    if ($t >= 0x01 && $t <= 0x08) {            # literal run of t bytes
      die "literal run cut off\n" if $i + $t > @in;
      push @out, @in[$i .. $i + $t - 1];
      $i += $t;
    } elsif ($t < 0x80) {                       # the byte itself
      push @out, $t;
    } elsif ($t >= 0xC0) {                      # space pair
      push @out, 0x20, $t ^ 0x80;
    } else {                                    # back-reference
      die "back-reference cut off\n" if $i >= @in;
      my $v = ($t << 8) | $in[$i++];
      my $distance = ($v & 0x3FFF) >> 3;
      my $length = ($v & 7) + 3;
      die "back-reference distance $distance at output $#out\n"
        if $distance == 0 || $distance > @out;
      push @out, $out[-$distance] for 1 .. $length;  # may copy what it writes
    }
  }
  return pack 'C*', @out;
}

# Runs the program; returns its exit status and what it printed on either
# stream (a run that fails may say why on standard error only).
sub run_quillon {
  my @command = (@runner, $quillon, @_);
  my $pid = open my $pipe, '-|';
  die "cannot start $quillon: $!\n" unless defined $pid;
  if ($pid == 0) {
    open STDERR, '>&', \*STDOUT or die "cannot send standard error to the pipe: $!\n";
    exec @command or die "cannot run $quillon: $!\n";
  }
  local $/;
  my $printed = <$pipe> // '';
  close $pipe;
  my $status = $? & 127 ? 128 + ($? & 127) : $? >> 8;
  return ($status, $printed);
}

# The runs that failed, repeated after the last check so that a log that
# keeps only its end still shows what they printed.
my @failed_runs;
END {
  diag("failed run: $_") for @failed_runs;
}

# ---------------------------------------------------------------- checks

sub check_database {
  my ($label, $text, $story, $compressed, $binary, $category, @switches) = @_;
  my $text_path = "$dir/text";
  my $database_path = "$dir/book.pdb";
  open my $fh, '>:raw', $text_path or die "$text_path: $!\n";
  print $fh $text;
  close $fh or die "$text_path: $!\n";
  unlink $database_path;

  my ($status, $printed) = run_quillon(@switches, $text_path, $database_path, $story);
  is($status, 0, "$label: exit status")
    or push @failed_runs, "$label: quillon @switches text book.pdb '$story', status $status:\n$printed";
  check_written($label, $database_path, $text, $story, $compressed, $binary, $category);
}

# Checks a database written from $text.
sub check_written {
  my ($label, $database_path, $text, $story, $compressed, $binary, $category) = @_;

  # Palm::PDB complains on standard error about what it can read but finds
  # odd (two records at one offset, that is an empty record): none allowed.
  my $pdb = Palm::Raw->new;
  open my $saved_stderr, '>&', \*STDERR or die "cannot save stderr: $!\n";
  open STDERR, '>', "$dir/complaints" or die "$dir/complaints: $!\n";
  my $loaded = eval { $pdb->Load($database_path) };
  my $error = $@;
  open STDERR, '>&', $saved_stderr or die "cannot restore stderr: $!\n";
  ok($loaded, "$label: Palm::PDB loads the database") or do { diag($error); return };
  is(-s "$dir/complaints" // 0, 0, "$label: Palm::PDB has no complaints")
    or diag(do { local (@ARGV, $/) = ("$dir/complaints"); <> });

  my @pieces = map { substr $text, $_ * RECORD_SIZE, RECORD_SIZE }
               0 .. int((length($text) + RECORD_SIZE - 1) / RECORD_SIZE) - 1;
  my $n = @pieces;

  # The header.
  is($pdb->{name}, substr($story, 0, 31), "$label: name");
  is($pdb->{type}, 'TEXt', "$label: type");
  is($pdb->{creator}, 'REAd', "$label: creator");
  is_deeply($pdb->{attributes}, {}, "$label: no database attributes");
  is($pdb->{version}, 0, "$label: database version");
  is($pdb->{ctime} + EPOCH_1904, FIXED_DATE, "$label: creation date");
  is($pdb->{mtime} + EPOCH_1904, FIXED_DATE, "$label: modification date");
  is($pdb->{baktime} + EPOCH_1904, 0, "$label: backup date");
  is($pdb->{modnum}, 0, "$label: modification number");
  is($pdb->{uniqueIDseed}, 0, "$label: unique ID seed");
  ok(!defined $pdb->{appinfo} && !defined $pdb->{sort}, "$label: no application or sort block");
  is(scalar @{$pdb->{records}}, $n + 1, "$label: record count");

  # Every record's entry: the dirty bit and the category, nothing else.
  my (@attributes, @categories, @ids);
  for my $k (0 .. $#{$pdb->{records}}) {
    my $record = $pdb->{records}[$k];
    push @attributes, join ',', sort grep { $record->{attributes}{$_} } keys %{$record->{attributes}};
    push @categories, $record->{category} // 'none';
    push @ids, sprintf '%06X', $record->{id};
  }
  is_deeply(\@attributes, [('Dirty,dirty') x ($n + 1)], "$label: record attributes");
  is_deeply(\@categories, [($category) x ($n + 1)], "$label: record categories");
  is_deeply(\@ids, [map { sprintf '%06X', 0x6F8000 + $_ } 0 .. $n], "$label: unique IDs");

  # The text records.
  my @expected = map {
    $binary ? $pieces[$_] : clean($pieces[$_], $_ < $#pieces && $pieces[$_ + 1] =~ /\A\n/)
  } 0 .. $#pieces;
  my $stored_length = 0;
  $stored_length += length for @expected;

  # Record 0: the text length is what the records hold.
  my $info = $pdb->{records}[0]{data};
  is(length $info, 16, "$label: record 0 size");
  is_deeply([unpack 'n n N n n N', $info],
            [$compressed ? 2 : 1, 0, $stored_length, $n, RECORD_SIZE, 0],
            "$label: record 0 (version, spare, text length, record count, record size, spare)");

  my @stored = map { $_->{data} } @{$pdb->{records}}[1 .. $#{$pdb->{records}}];
  my @decoded = $compressed
    ? map { my $d = eval { decompress($_) }; defined $d ? $d : "undecodable: $@" } @stored
    : @stored;
  my $same = @decoded == @expected;
  my $first_difference;
  for my $k (0 .. $#expected) {
    next if defined $decoded[$k] && $decoded[$k] eq $expected[$k];
    $same = 0;
    $first_difference //= $k + 1;
  }
  ok($same, "$label: text records hold the expected bytes")
    or diag("first differing record: " . ($first_difference // 'count'));
}

sub read_file {
  my ($path) = @_;
  open my $fh, '<:raw', $path or die "$path: $!\n";
  local $/;
  my $bytes = <$fh>;
  return $bytes // '';
}

if (defined $golden) {
  my %sets = map { $_->[0] => $_ } @switch_sets;
  my @databases = sort glob "$golden/pdb/*.pdb";
  ok(@databases > 0, "golden databases in $golden/pdb");
  for my $path (@databases) {
    my ($name, $mode) = $path =~ m{([^/.]+)(?:\.([^/.]+))?\.pdb$} or die "$path: not NAME[.M].pdb\n";
    my $set = $sets{defined $mode ? "-$mode" : 'default'} or die "$path: unknown mode $mode\n";
    my (undef, undef, $compressed, $binary, $category) = @$set;
    my $text = read_file("$golden/input/$name");
    check_written("golden $name" . (defined $mode ? " -$mode" : ''), $path, $text, $name,
                  $compressed, $binary, $category);
    next if defined $mode;
    # What the default database reads back to: its records, and those with CR LF.
    my $records = join '', map {
      clean(substr($text, $_ * RECORD_SIZE, RECORD_SIZE),
            substr($text, ($_ + 1) * RECORD_SIZE, 1) eq "\n")
    } 0 .. int((length($text) + RECORD_SIZE - 1) / RECORD_SIZE) - 1;
    ok(read_file("$golden/text/$name.lf") eq $records, "golden $name: text read with -d -b");
    (my $crlf = $records) =~ s/\n/\r\n/g;
    ok(read_file("$golden/text/$name.crlf") eq $crlf, "golden $name: text read with -d");
  }
  done_testing();
  exit;
}

my $case = 0;
for my $input (@inputs) {
  for my $set (@switch_sets[0 .. 7]) {
    my ($switch_label, $switches, $compressed, $binary, $category) = @$set;
    $case++;
    check_database("$input->[0], $switch_label", $input->[1], "Case $case",
                   $compressed, $binary, $category, @$switches);
  }
}
# Every category, on one short and one long text.
for my $input (@inputs[2, 5]) {
  for my $set (@switch_sets[8 .. $#switch_sets]) {
    my ($switch_label, $switches, $compressed, $binary, $category) = @$set;
    $case++;
    check_database("$input->[0], $switch_label", $input->[1], "Case $case",
                   $compressed, $binary, $category, @$switches);
  }
}
# The name field holds at most 31 bytes of the story name.
check_database('forty-character name', $inputs[3][1], 'A story name of forty characters, cut ok',
               1, 0, 0);

# ---------------------------------------------------------------- bookmarks

# Bookmark records after the text records: 20 bytes each, the name NUL-padded
# in 16 bytes, then the big-endian offset into the text as stored; record 0
# counts the text records alone.
sub check_bookmarks {
  my ($label, $database_path, $n, $category, @expected) = @_;  # [offset, name] each
  my $pdb = Palm::Raw->new;
  my $loaded = eval { $pdb->Load($database_path) };
  ok($loaded, "$label: Palm::PDB loads the database") or do { diag($@); return };
  my @records = @{$pdb->{records}};
  is(scalar @records, 1 + $n + @expected, "$label: record count");
  is((unpack 'n n N n', $records[0]{data})[3], $n, "$label: record 0 counts the text records");
  my @found = map {
    my $data = $_->{data};
    length($data) == 20 ? [unpack('N', substr $data, 16, 4), substr($data, 0, 16)]
                        : ['not 20 bytes', length $data];
  } @records[$n + 1 .. $#records];
  my @wanted = map { [$_->[0], $_->[1] . ("\0" x (16 - length $_->[1]))] } @expected;
  is_deeply(\@found, \@wanted, "$label: bookmark records (offset, name NUL-padded)");
  is_deeply([map { sprintf '%06X', $_->{id} } @records],
            [map { sprintf '%06X', 0x6F8000 + $_ } 0 .. $#records], "$label: unique IDs");
  is_deeply([map { $_->{category} } @records], [($category) x @records], "$label: categories");
}

{
  # Twelve chapters over several records, with CR LF line ends.
  my $text = "THE BOOK\r\n\r\n";
  my @chapters;
  for my $k (1 .. 12) {
    push @chapters, [length $text, "Chapter $k. The Part Called $k"];
    $text .= "Chapter $k. The Part Called $k\r\n\r\n" . prose(1500 + 97 * $k, $k) . "\r\n\r\n";
  }
  my $stored = clean($text, 0);
  my @expected = map {
    my ($raw_at, $line) = @$_;
    my $at = index $stored, $line;
    (my $name = substr $line, 8) =~ s/\. / /;  # one division word: left out, the dot too
    [$at, substr $name, 0, 15];
  } @chapters;
  my $n = int((length($text) + RECORD_SIZE - 1) / RECORD_SIZE);
  open my $fh, '>:raw', "$dir/chapters.txt" or die "$dir/chapters.txt: $!\n";
  print $fh $text;
  close $fh;
  for my $switches (['--bookmarks'], ['--bookmarks', '-c5'], ['--bookmarks', '-n']) {
    unlink "$dir/chapters.pdb";
    my ($status, $printed) = run_quillon(@$switches, "$dir/chapters.txt", "$dir/chapters.pdb", 'Ch');
    is($status, 0, "@$switches: exit status") or diag($printed);
    check_bookmarks("@$switches", "$dir/chapters.pdb", $n, $switches->[1] && $switches->[1] eq '-c5' ? 5 : 0,
                    @expected);
  }

  # A list: offsets in the file as given (CR LF), the records' in the text as
  # stored (LF); a name cut at 15 bytes and a repeated one with a suffix.
  my @listed = ([$chapters[2][0], 'Third'], [$chapters[0][0], 'A name longer than fifteen'],
                [$chapters[5][0], 'Third']);
  open my $list, '>:raw', "$dir/list.txt" or die;
  print $list "$_->[0]\t$_->[1]\n" for @listed;
  close $list;
  unlink "$dir/listed.pdb";
  my ($status, $printed) = run_quillon("--bookmark-list=$dir/list.txt", "$dir/chapters.txt",
                                       "$dir/listed.pdb", 'Ch');
  is($status, 0, "--bookmark-list: exit status") or diag($printed);
  check_bookmarks('--bookmark-list', "$dir/listed.pdb", $n, 0,
                  [$expected[0][0], 'A name longer t'], [$expected[2][0], 'Third'],
                  [$expected[5][0], 'Third~2']);

  # -d writes the text and the list that give back the same database.
  ($status, $printed) = run_quillon('-d', "--bookmark-list=$dir/back.list", "$dir/listed.pdb",
                                    "$dir/back.txt");
  is($status, 0, '-d --bookmark-list: exit status') or diag($printed);
  unlink "$dir/again.pdb";
  ($status, $printed) = run_quillon("--bookmark-list=$dir/back.list", "$dir/back.txt",
                                    "$dir/again.pdb", 'Ch');
  is($status, 0, 'the list written by -d: exit status') or diag($printed);
  ok(read_file("$dir/again.pdb") eq read_file("$dir/listed.pdb"),
     'the text and list written by -d give back the same database');
}

done_testing();
