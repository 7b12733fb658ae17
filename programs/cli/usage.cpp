/*
 * Holds the fixed texts that the command-line entry prints: the short syntax shown when a command
 * line is refused, the full help and the version line. The entry sends the short one through the
 * message functions, and the other two straight to standard output with status 0.
 */
#include "cli/usage.h"

namespace quillon {

// Each string opens with its own line break and is passed to warn() as a "%s" argument, so a
// percent sign here would be plain text. The bound must equal the number of strings: a larger one
// would leave null pointers for the loop in usage() to print.
const char* const kUsageLines[7] = {
    "\nsyntax quillon [-n] [-b] [-c#] <text-file> <prc-file> <story-name>",
    "\n                 convert text files to .PDB format",
    "\n       quillon -d [-b] <pdb-file> <text-file>",
    "\n                 decodes the PDB back into the txt file",
    "\n       -n builds the .pdb file without compression",
    "\n       -b option compresses/decompresses binary",
    "\n       -c# option marks the data for category # (0...15) default:0",
};

// One string joined from adjacent literals, so each line needs its own \n; fputs adds none, even
// at the end. The options described here must be kept in step by hand with readLongOption() and
// readLetters().
const char kHelpText[] =
    "usage: quillon [switches] <text-file> <pdb-file> \"<story name>\"\n"
    "       quillon -d [switches] <pdb-file> <text-file>\n"
    "       quillon --info <file>... | --charset=list | --help | --version\n"
    "Text to a Palm OS e-text database (PalmDOC); with -d, the database to text.\n"
    "  -d  database to text   -n  records uncompressed   -r  each record's ratio\n"
    "  -b  binary: every byte as it is     -c#  category # (0...15), default 0\n"
    "  --utf8           the text is UTF-8, stored in the handheld's set palm-latin\n"
    "  --charset=NAME   or --charset NAME: that set, implies --utf8 (list: every set)\n"
    "  --unwrap         join the hard-wrapped lines of paragraphs; short lines\n"
    "  --unwrap=N       (verse, headings) stay; N: the wrap width (0: join all)\n"
    "  --lf             with -d: line ends as LF instead of CR LF\n"
    "  --bookmarks      bookmark the chapter headings found; --bookmark-lines=REGEX\n"
    "  each line it matches; --bookmark-list=FILE  OFFSET<TAB>NAME lines (-d: out)\n"
    "  --quiet          no banner, progress or hints;  --ztxt: write a zTXT book\n"
    "  --info           what each file is (story names in palm-latin or --charset)\n"
    "  --               every word after it is a file;  - : standard input/output\n"
    "Switch letters go before the files; long options may stand anywhere.\n"
    "Hints on standard error: a story name with spaces needs quotes (\"My Book\");\n"
    "  a UTF-8 book needs --utf8 or the --charset that loses fewest letters\n"
    "  (windows-1251 for Russian); a PDF or RTF file, saving as plain text first\n"
    "  (EPUB, HTML: read); -d on a text or another kind of database, what it is.\n"
    "Exit status: 0 done; 1 usage; 2 a file cannot be opened; 3 not an e-text,\n"
    "damaged, encrypted, or not UTF-8 under --utf8; 4 read or write failed, too\n"
    "large, or out of memory. Messages go to stderr when stdout carries the data.\n";

// QUILLON_VERSION must expand to a string literal, since it is joined to its neighbours at compile
// time: "1.2" would give "quillon 1.2" and a line end.
const char kVersionLine[] = "quillon " QUILLON_VERSION "\n";

}  // namespace quillon
