// The event sink through which every part of the program reports.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace qvl {

enum TEventKind : std::uint8_t {
  ekStage = 0,
  ekStep = 1,
  ekDetail = 2,
  ekTrace = 3,
  ekWarning = 4,
  ekFatal = 5,
  ekBreak = 6,
  ekOutputOn = 7,
  ekOutputOff = 8,
};

class TEventer {
 public:
  using THandler =
      std::function<void(const void* sender, TEventKind kind, const std::string& text)>;

  THandler OnEvent;

  void Notify(const void* sender, TEventKind kind, const std::string& text) const {
    if (OnEvent) OnEvent(sender, kind, text);
  }
};

// Reports through an optional sink: nothing happens when there is none.
inline void Report(const TEventer* eventer, const void* sender, TEventKind kind,
                   const std::string& text) {
  if (eventer != nullptr) eventer->Notify(sender, kind, text);
}

}  // namespace qvl
