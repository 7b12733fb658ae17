// What a database file is, read from its header, its record list and the
// start of its record 0.
#pragma once

#include "format/identify.h"
#include "io/files.h"

namespace quillon {

// False when the file cannot be read (database.error() says why).
bool identifyFile(InputFile& database, DatabaseIdentity& identity);

}  // namespace quillon
