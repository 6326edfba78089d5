#include "menubar/core/updater.h"

namespace hearthold::menubar {

std::string Failure::message() const {
  switch (kind) {
    case Kind::download:
      return "다운로드 실패: " + text;
    case Kind::install:
      if (text.empty()) return "설치가 취소되었거나 실패했습니다.";
      return "설치가 취소되었거나 실패했습니다.\n" + text;
    case Kind::checksum:
      break;
  }
  return "검증 실패: 내려받은 파일의 SHA-256이 latest.json과 달라 설치를 중단했어요.";
}

void UnavailableUpdater::check(std::function<void(const CheckResult&)> completion) {
  if (completion) completion(base::fail("이 빌드에는 업데이트 기능이 들어 있지 않아요."));
}

}  // namespace hearthold::menubar
