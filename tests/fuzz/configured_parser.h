// A parser as InitParser leaves it, without reading the built-in configuration
// for every input: the configuration is read once (on the first input, so that
// its edges count) on an empty in-memory disk and registry, and each parser
// starts from a copy of what it set. The result is the same, since the empty
// disk holds no config.xml and the empty registry gives every registry
// variable an empty value.
#pragma once

#include <string>
#include <vector>

#include "fuzz/fake_platform.h"
#include "script/parser.h"

namespace qvl::fuzz {

inline void StartConfigured(scnparser& parser) {
  struct TConfigured {
    std::vector<TVariable> Variables;
    TGameArray Games;
    std::string DefaultGame;
    std::string GameType;
  };
  static const TConfigured configured = [] {
    ResetDisk({});
    scnparser first;
    first.InitParser();
    return TConfigured{first.Variables, first.Games, first.DefaultGame, first.GameType};
  }();
  parser.Variables = configured.Variables;
  parser.Games = configured.Games;
  parser.DefaultGame = configured.DefaultGame;
  parser.GameType = configured.GameType;
}

}  // namespace qvl::fuzz
