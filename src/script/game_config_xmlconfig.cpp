// quarvel's game configuration: the built-in XML document, merged with an
// optional config.xml in the working directory.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/files.h"
#include "platform/stream.h"
#include "platform/xml.h"
#include "script/parser.h"
#include "script/text.h"

namespace qvl {

namespace resources {
// The configuration document compiled into the program; InitParser treats a size of 0 as no
// built-in configuration and reports it as fatal.
extern const unsigned char kConfigXml[];
extern const std::size_t kConfigXmlSize;
}  // namespace resources

namespace {

// A relative name, so it is looked up in the working directory; ExpandFileName turns it into the
// full path shown in messages about the file.
constexpr const char* kExternalConfig = "config.xml";

}  // namespace

// The built-in document is loaded first and config.xml second, so the external file's games,
// variables and FAT exceptions add to or overwrite the built-in ones. Output stays off while
// loading and is turned back on before the fatal report and again at the end.
void scnparser::InitParser() {
  Report(ekOutputOff, "");
  Report(ekStage, "Initalizing parser");
  if (resources::kConfigXmlSize == 0) {
    Report(ekOutputOn, "");
    Report(ekFatal, "Internal config missing");
  } else {
    // The embedded bytes are copied into a memory stream so that both sources reach LoadConfig
    // through the same TStream interface.
    platform::TMemoryStream builtIn(std::vector<std::uint8_t>(
        resources::kConfigXml, resources::kConfigXml + resources::kConfigXmlSize));
    LoadConfig(builtIn, "the built-in configuration");
  }
  if (platform::FileExists(kExternalConfig)) {
    // Other writers are denied while the file is read.
    platform::TFileStream external(kExternalConfig, platform::TOpenMode::kRead,
                                   platform::TShareMode::kDenyWrite);
    LoadConfig(external, platform::ExpandFileName(kExternalConfig));
  }
  Report(ekOutputOn, "");
}

// Reads the whole stream, parses it as XML and applies it on top of what earlier loads left. Games
// are matched by codename: a known one is updated in place and an unknown one is appended.
void scnparser::LoadConfig(platform::TStream& stream, const std::string& sourceName) {
  const std::vector<std::uint8_t> bytes = stream.ReadAll();
  const auto document = platform::ParseXml(std::string(bytes.begin(), bytes.end()), sourceName);
  const platform::TXmlElement& root = *document->Root();
  ReadVariables(root);
  if (const platform::TXmlElement* games = root.FirstChild("games")) {
    for (const platform::TXmlElement* element : games->Children("game")) {
      const std::string codeName = element->ChildText("codename");
      TGame* game = nullptr;
      for (TGame& known : Games) {
        if (known.CodeName == codeName) {
          game = &known;
          break;
        }
      }
      // A codename not seen before gets a new default-constructed entry at the end of Games.
      if (game == nullptr) game = &Games.emplace_back();
      // Title and RootDir are replaced outright by the later document, while FAT exceptions below
      // are merged row by row.
      game->Title = element->ChildText("title");
      game->CodeName = codeName;
      game->RootDir = element->ChildText("rootdir");
      // A game's own variables block goes through the same SetVariable calls as the root's, which
      // take no game argument.
      ReadVariables(*element);
      ReadFatExceptions(element->FirstChild("filesystem"), game->FatExceptions);
    }
  }
  // Every load sets both values, so the last document decides. If config.xml exists but lacks
  // defaultgame, the result is "fifa07", not the built-in document's choice.
  DefaultGame = root.ChildText("defaultgame", "fifa07");
  GameType = DefaultGame;
}

// Variables with an empty name are skipped. The last argument marks a variable as constant when
// its type attribute is "constant".
void scnparser::ReadVariables(const platform::TXmlElement& element) {
  const platform::TXmlElement* variables = element.FirstChild("variables");
  if (variables == nullptr) return;
  for (const platform::TXmlElement* variable : variables->Children("variable")) {
    const std::string name = variable->ChildText("name");
    if (name.empty()) continue;
    // A variable without a value element has an empty value.
    const platform::TXmlElement* value = variable->FirstChild("value");
    SetVariable(name, value != nullptr ? ReadValue(*value) : std::string(),
                variable->Attribute("type") == "constant");
  }
}

// Wraps the content in the expression form EvaluateValue understands. The registry type becomes
// "registry{rootkey:path:name}", no type or "string" becomes "string{text}", and "integer" becomes
// "integer{text}". Any other type yields an empty string without evaluation.
std::string scnparser::ReadValue(const platform::TXmlElement& element) {
  const std::string type = element.Attribute("type");
  if (type == "registry") {
    return EvaluateValue("registry{" + element.ChildText("rootkey") + ":" +
                         element.ChildText("path") + ":" + element.ChildText("name") + "}");
  }
  if (type == "string" || type.empty()) return EvaluateValue("string{" + element.Text() + "}");
  if (type == "integer") return EvaluateValue("integer{" + element.Text() + "}");
  return std::string();
}

void scnparser::ReadFatExceptions(const platform::TXmlElement* element, TFatExceptionTable& table) {
  if (element == nullptr) return;
  const platform::TXmlElement* exceptions = element->FirstChild("fatexceptions");
  if (exceptions == nullptr) return;
  // Rows are found by their mask without regard to case; the first such row counts.
  std::unordered_map<std::string, std::size_t> rowOf;
  // The index is keyed by lowercased mask, and emplace keeps the first index for a key, so a later
  // existing row differing only in case is never updated.
  for (std::size_t i = 0; i < table.size(); ++i) rowOf.emplace(LowerCase(table[i].Match), i);
  for (const platform::TXmlElement* exception : exceptions->Children("fatexception")) {
    const std::string match = exception->ChildText("match");
    // Either finds the existing row or reserves index table.size(). Example: with rows "a.o" (0)
    // and "B.o" (1), an XML "b.o" overwrites row 1, while "c.o" gets index 2 and a new row is
    // appended. A repeated mask in the same document overwrites its own earlier row.
    const auto [found, isNew] = rowOf.emplace(LowerCase(match), table.size());
    // A new row starts uncompressed, so an unrecognised compression value leaves it at fcOff.
    if (isNew) table.push_back(TFatException{std::string(), 0, fcOff});
    TFatException& row = table[found->second];
    // The stored mask takes the case of the latest document.
    row.Match = match;
    row.Size = StrToInt(exception->ChildText("size", "0"));
    // An unrecognised value matches none of the branches and keeps the row's previous Compression.
    const std::string compression = LowerCase(exception->ChildText("compression", "nochange"));
    if (compression == "on") {
      row.Compression = fcOn;
    } else if (compression == "off") {
      row.Compression = fcOff;
    } else if (compression == "nochange") {
      row.Compression = fcNoChange;
    }
  }
}

// GameType is set before GetGame, which looks it up. An unknown code name, or a game with an empty
// title, triggers a warning and falls back to DefaultGame.
void scnparser::CommandGameType(const std::string& rest) {
  GameType = rest;
  const TGame game = GetGame();
  if (!game.Title.empty()) {
    Report(ekDetail, "Game type is set to " + game.Title);
    return;
  }
  Report(ekWarning,
         "Missing game info for '" + rest + "'. Using default game type: " + DefaultGame);
  GameType = DefaultGame;
}

}  // namespace qvl
