#include "cli/usage.h"

namespace quillon {

const char* const kUsageLines[7] = {
    "\nsyntax quillon [-n] [-b] [-c#] <text-file> <prc-file> <story-name>",
    "\n                 convert text files to .PDB format",
    "\n       quillon -d [-b] <pdb-file> <text-file>",
    "\n                 decodes the PDB back into the txt file",
    "\n       -n builds the .pdb file without compression",
    "\n       -b option compresses/decompresses binary",
    "\n       -c# option marks the data for category # (0...15) default:0",
};

const char kHelpText[] =
    "usage: quillon [switches] <text-file> <pdb-file> <story-name>\n"
    "       quillon -d [switches] <pdb-file> <text-file>\n"
    "       quillon --help | --version\n"
    "\n"
    "Converts a text file to a Palm OS e-text database (PalmDOC), or with -d a\n"
    "database back to a text file. The story name is the name the handheld\n"
    "shows; its first 31 bytes are kept.\n"
    "\n"
    "  -d              database to text (-n, -r, -c# and --unwrap then have no\n"
    "                  effect)\n"
    "  -b              binary: every byte as it is, no line-end or control-byte\n"
    "                  handling\n"
    "  -n              store the records uncompressed\n"
    "  -c#             category # (0...15, the low four bits of the number) in\n"
    "                  every record's attributes, default 0\n"
    "  -r              print each record's size before and after compression,\n"
    "                  and the ratio\n"
    "  --utf8          the text is UTF-8; the database holds it in the handheld's\n"
    "                  character set (with -d: read from that set, written as UTF-8)\n"
    "  --charset=NAME  the handheld's character set: palm-latin (the default),\n"
    "                  windows-1250 to windows-1258, koi8-r, koi8-u, iso-8859-N;\n"
    "                  implies --utf8\n"
    "  --unwrap        re-flow hard-wrapped paragraphs, one line each\n"
    "  --quiet         no banner, progress or ratio lines; warnings and failures\n"
    "                  still appear\n"
    "  --help          this text\n"
    "  --version       the version number\n"
    "  --              end of the switches: every word after it is a file or the\n"
    "                  story name\n"
    "  -               as a file: standard input (the text, or with -d the\n"
    "                  database) or standard output (the database, or with -d\n"
    "                  the text); pipes and FIFOs work as files too\n"
    "\n"
    "Switches come before the file arguments. Letters combine (-nb is -n -b,\n"
    "-nc3 is -n -c3) and may follow \\ instead of -; an unknown letter is named\n"
    "and ignored. --utf8, --charset and --unwrap cannot be used with -b.\n"
    "Messages go to standard output, or to standard error when standard output\n"
    "carries the database or the text.\n"
    "\n"
    "Exit status: 0 converted; 1 usage or a refused option; 2 a file cannot be\n"
    "opened, or both name the same file; 3 not a text database, a damaged or\n"
    "cut-short one (the text holds what could be read), or a text that is not\n"
    "UTF-8 under --utf8; 4 a read or write failed, a file is too large (a text\n"
    "of 128 MiB or more, a database over 4 GiB), or memory ran out.\n";

const char kVersionLine[] = "quillon " QUILLON_VERSION "\n";

}  // namespace quillon
