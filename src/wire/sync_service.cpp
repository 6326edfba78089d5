#include "wire/sync_service.h"

namespace hearthold::wire {

base::Error syncError(std::string_view code) {
  return base::Error(std::string(code), std::string(code));
}

}  // namespace hearthold::wire
