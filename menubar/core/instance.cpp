#include "menubar/core/instance.h"

#include <cstring>

namespace hearthold::menubar {

bool allowMulti(const char* envValue) { return envValue && std::strcmp(envValue, "1") == 0; }

Launch applySingleInstanceRule(const char* allowMultiEnv, InstanceChannel& channel,
                               std::function<void()> onShowInfo) {
  if (allowMulti(allowMultiEnv)) return Launch::run;
  auto id = channel.identifier();
  if (!id) return Launch::run;
  if (channel.signalRunningCopy(*id)) return Launch::yield;
  channel.observe(*id, std::move(onShowInfo));
  return Launch::run;
}

}  // namespace hearthold::menubar
