#include "base/data_dir.h"

#include "base/files.h"

namespace hearthold::base {

std::string DataDir::file(std::string_view name) const { return joinPath(path_, name); }

}  // namespace hearthold::base
