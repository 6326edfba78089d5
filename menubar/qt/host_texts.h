#pragma once

#include "menubar/core/platform_texts.h"

namespace hearthold::menubar {

// The help texts for the system this build runs on.
inline PlatformTexts hostTexts() {
#ifdef __APPLE__
  return macTexts();
#else
  return linuxTexts();
#endif
}

}  // namespace hearthold::menubar
