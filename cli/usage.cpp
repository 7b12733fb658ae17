/*
 * Holds the fixed texts of the command line as constant data, with no logic: a short usage summary
 * kept as separate lines, a full help text kept as one string, and a version line put together at
 * compile time. Const objects at namespace scope are private to their source file unless an extern
 * declaration comes first, so other files can link to these only if such declarations precede
 * them. The wording is written by hand, so a changed switch or exit status must be changed here
 * too.
 */
#include "cli/usage.h"

namespace quillon {

// Each line starts with its line feed and ends without one, so after the last line the cursor is
// still on it. An eighth entry would not compile until the 7 is raised; removing one without
// lowering it leaves a null pointer at the end.
const char* const kUsageLines[7] = {
    "\nsyntax quillon [-n] [-b] [-c#] <text-file> <prc-file> <story-name>",
    "\n                 convert text files to .PDB format",
    "\n       quillon -d [-b] <pdb-file> <text-file>",
    "\n                 decodes the PDB back into the txt file",
    "\n       -n builds the .pdb file without compression",
    "\n       -b option compresses/decompresses binary",
    "\n       -c# option marks the data for category # (0...15) default:0",
};

// Adjacent literals join into one string, so each output line needs its own \n. Descriptions start
// after 18 columns: two spaces, the 14 characters of --charset=NAME, two more.
const char kHelpText[] =
    "usage: quillon [switches] <text-file> <pdb-file> <story-name>\n"
    "       quillon -d [switches] <pdb-file> <text-file>\n"
    "\n"
    "Converts a text file to a Palm OS e-text database (PalmDOC), or with -d a\n"
    "database back to a text file. A file argument of - is standard input (the\n"
    "text, or with -d the database) or standard output (the database, or with\n"
    "-d the text); messages then go to standard error.\n"
    "\n"
    "  -d              database to text (-n, -r and -c# then have no effect)\n"
    "  -b              binary: every byte as it is, no line-end or control-byte\n"
    "                  handling\n"
    "  -n              store the records uncompressed\n"
    "  -c#             category # (0...15) in every record's attributes, default 0\n"
    "  -r              print each record's size before and after compression\n"
    "  --utf8          the text is UTF-8; the database holds it in the handheld's\n"
    "                  character set (with -d: read from that set, written as UTF-8)\n"
    "  --charset=NAME  the handheld's character set: palm-latin (the default),\n"
    "                  windows-1250, windows-1251, koi8-r, iso-8859-N...; implies\n"
    "                  --utf8\n"
    "  --unwrap        re-flow hard-wrapped paragraphs, one line each\n"
    "  --quiet         no banner, progress or ratio lines; warnings and failures\n"
    "                  still appear\n"
    "  --help          this text\n"
    "  --version       the version number\n"
    "  --              end of the switches: every word after it is a file or the\n"
    "                  story name\n"
    "\n"
    "Switches come before the file arguments. Letters combine (-nb is -n -b,\n"
    "-nc3 is -n -c3) and may follow \\ instead of -; an unknown letter is named\n"
    "and ignored. --utf8, --charset and --unwrap cannot be used with -b.\n"
    "\n"
    "Exit status: 0 converted; 1 usage or a refused option; 2 a file cannot be\n"
    "opened; 3 not a text database, a damaged or cut-short one (the text holds\n"
    "what could be read), or a text that is not UTF-8 under --utf8; 4 a read or\n"
    "write failed, the text is 128 MiB or more, or memory ran out.\n";

// Joined by the compiler, so QUILLON_VERSION must be a macro that expands to a quoted string; a
// bare number would not compile.
const char kVersionLine[] = "quillon " QUILLON_VERSION "\n";

}  // namespace quillon
