#pragma once
// Loader of the document root's "blocks.txt": comma-terminated keys.
#include <string>

#include "util/error.h"
#include "zqld/block_list.h"

namespace zq::zqld {

// Sets every comma-terminated piece of the file as a key without expiry, bytes as
// they stand (nothing trimmed; text after the last comma is dropped). A file that
// cannot be opened loads nothing and is no error. A read error comes back as
// "read <path>: <reason>"; start-up treats it as fatal ("fatal reading blocks file: ").
Error loadBlocksFile(const std::string& path, BlockList& list);

}  // namespace zq::zqld
