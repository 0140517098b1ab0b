/*
 * Reports on, exports and imports the images inside FSH files named by a mask. Each run reads
 * every matching file whole through LoadFsh, reports any file that cannot be read and goes on with
 * the next. Export writes each image entry as a PNG into a folder named after its FSH file and
 * ends with an index.html contact sheet. Import reads the PNGs back under the same names, since
 * both sides derive them through FshEntryFileNames; it re-encodes only entries whose pixels differ
 * and rewrites the FSH only when one did.
 */
#include "app/fsh_ops.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "diag/log.h"
#include "formats/big.h"
#include "formats/fsh_image.h"
#include "formats/temp_file.h"
#include "journal/hook.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/png.h"
#include "platform/stream.h"

namespace qvl {
namespace {

// Files larger than this are no FSH and no PNG that an FSH entry could take.
constexpr std::int64_t kMaxInputBytes = std::int64_t{256} << 20;

void Fatal(const TEventer* eventer, const std::string& text) {
  Report(eventer, nullptr, ekFatal, text);
}
void Warning(const TEventer* eventer, const std::string& text) {
  Report(eventer, nullptr, ekWarning, text);
}

// The size is checked before reading, so a file over 256 MiB is refused without being loaded.
std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  platform::TFileStream stream(path, platform::TOpenMode::kRead);
  if (stream.Size() > kMaxInputBytes)
    throw EQuarvelError("it is larger than " + std::to_string(kMaxInputBytes >> 20) + " MiB");
  return stream.ReadAll();
}

// Only the low byte is printed, as two upper-case hex digits: 7 gives 07, 0x1FF gives FF.
std::string Hex2(unsigned v) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", v & 0xFF);
  return text;
}

// Turns an entry name into a file name by replacing each unwanted byte with [xNN], so "a?b."
// becomes "a[x3F]b[x2E]". Returns an empty string when even the escaped name cannot be created,
// and callers treat that as an entry with no file.
std::string EscapedName(const std::string& entryName) {
  const std::string plain = TfifaBIG::EntryNameToFileName(entryName);
  std::string out;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const auto c = static_cast<unsigned char>(plain[i]);
    const bool last = i + 1 == plain.size();
    // Control characters, the characters Windows refuses, and a trailing dot or
    // blank (which Windows drops).
    if (c < 0x20 || c == 0x7F || std::strchr("<>\"|?*", c) != nullptr ||
        (last && (c == '.' || c == ' ')))
      out += "[x" + Hex2(c) + "]";
    else
      out.push_back(static_cast<char>(c));
  }
  if (out == "." || out == "..") out = "[x2E]" + out.substr(1);
  // If the platform still refuses the name, its first character is escaped as well; a name still
  // refused after that is given up.
  if (!out.empty() && !platform::IsCreatableName(out))
    out = "[x" + Hex2(static_cast<unsigned char>(out[0])) + "]" + out.substr(1);
  return platform::IsCreatableName(out) ? out : std::string();
}

// Block 0 is left out, so an entry with a single block shows "none".
std::string BlockList(const TFshImage& entry) {
  std::string text;
  for (std::size_t b = 1; b < entry.Blocks.size(); ++b) {
    if (!text.empty()) text += ", ";
    text +=
        "0x" + Hex2(entry.Blocks[b].Type) + " (" + std::to_string(entry.Blocks[b].Size) + " bytes)";
  }
  return text.empty() ? "none" : text;
}

std::string FileLabel(const std::string& name, const TFshImageFile& file) {
  return name + ": " + std::to_string(file.Entries.size()) + " entries, directory id \"" +
         file.DirectoryId + "\"" + (file.Compressed ? ", compressed" : "");
}

std::string EntryLabel(const std::string& fshName, const TFshImage& entry) {
  return "entry " + std::to_string(entry.Index) + " \"" + entry.Name + "\" of " + fshName;
}

// Control characters as \r, \n, \t or \xNN, so that a text stays on its line.
std::string Printable(const std::string& text) {
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (u < 0x20 || u == 0x7F)
      out += "\\x" + Hex2(u);
    else
      out.push_back(c);
  }
  return out;
}

// Control characters become the replacement character so they cannot break the markup; bytes from
// 0x80 up pass through, so UTF-8 names survive.
std::string HtmlText(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20)
          out += "&#xFFFD;";
        else
          out.push_back(c);
    }
  }
  return out;
}

// Bytes other than letters, digits, "-", ".", "_", "~" and "/" are percent-encoded one by one, so
// a blank becomes %20; "/" is kept so the relative path still works as a link.
std::string UrlPath(const std::string& path) {
  std::string out;
  for (char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        std::strchr("-._~/", c) != nullptr)
      out.push_back(ch);
    else
      out += "%" + Hex2(c);
  }
  return out;
}

// Creates a missing directory, journalled; raises on failure.
void MakeDirectory(const std::string& dir) {
  // An existing folder is left alone and not journalled; otherwise the journal, when one is
  // active, hears of it before the folder is made.
  if (platform::DirectoryExists(dir)) return;
  if (IChangeJournal* journal = ChangeJournal()) journal->BeforeCreateDirectory(dir);
  platform::ForceDirectories(dir);
}

// An empty mask, or one that finds nothing, is reported as fatal; either way the empty list makes
// the caller do nothing.
std::vector<std::string> Matches(const std::string& mask, const TEventer* eventer) {
  if (mask.empty()) {
    Fatal(eventer, "No FSH file given");
    return {};
  }
  std::vector<std::string> names = platform::FindFiles(mask);
  if (names.empty()) Fatal(eventer, "Nothing found at " + mask);
  return names;
}

// Reads an FSH file; a file that cannot be read is reported and skipped (null).
std::unique_ptr<TFshImageFile> LoadFsh(const std::string& path, const std::string& name,
                                       const TEventer* eventer) {
  try {
    return std::make_unique<TFshImageFile>(ReadWholeFile(path));
  } catch (const std::exception& e) {
    Fatal(eventer, "Cannot read " + name + ": " + e.what());
    return nullptr;
  }
}

std::vector<std::string> EntryNames(const TFshImageFile& file) {
  std::vector<std::string> names;
  for (const TFshImage& entry : file.Entries) names.push_back(entry.Name);
  return names;
}

}  // namespace

// Gives one name per entry, in entry order, so callers can index it like the entry list. Names
// that are equal by NameKey get a counter from the second one on: two entries named "logo" give
// "logo" and "logo~2". An empty name stays empty and is not counted.
std::vector<std::string> FshEntryFileNames(const std::vector<std::string>& entryNames) {
  std::vector<std::string> result;
  std::map<std::string, int> seen;
  for (const std::string& name : entryNames) {
    std::string file = EscapedName(name);
    if (!file.empty()) {
      const int count = ++seen[platform::NameKey(file)];
      if (count > 1) file += "~" + std::to_string(count);
    }
    result.push_back(file);
  }
  return result;
}

// Every text taken from the files is HTML-escaped and every link percent-encoded; image paths are
// relative to the folder where index.html is written.
std::string ContactSheetHtml(const std::vector<TContactSheetFile>& files) {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>FSH images</title>\n<style>\n"
      "body{font-family:sans-serif;margin:1em;background:#f4f4f4}\n"
      "section{margin-bottom:2em}\n"
      "figure{display:inline-block;vertical-align:top;margin:.4em;padding:.4em;width:140px;"
      "background:#fff;border:1px solid #ccc;text-align:center}\n"
      "figure img{max-width:128px;max-height:128px;image-rendering:pixelated;"
      "background:repeating-conic-gradient(#ddd 0 25%,#fff 0 50%) 0 0/16px 16px}\n"
      "figcaption{font-size:12px;word-wrap:break-word}\n"
      "</style>\n</head>\n<body>\n<h1>FSH images</h1>\n";
  for (const TContactSheetFile& file : files) {
    html += "<section>\n<h2>" + HtmlText(file.Name) + "</h2>\n";
    if (file.Images.empty()) html += "<p>No image exported.</p>\n";
    for (const TContactSheetImage& image : file.Images) {
      const std::string url = UrlPath(image.Path);
      html += "<figure><a href=\"" + url + "\"><img src=\"" + url + "\" alt=\"" +
              HtmlText(image.Name) + "\"></a><figcaption>" + HtmlText(image.Name) + "<br>" +
              HtmlText(image.Format) + ", " + std::to_string(image.Width) + " &times; " +
              std::to_string(image.Height) + "</figcaption></figure>\n";
    }
    html += "</section>\n";
  }
  html += "</body>\n</html>\n";
  return html;
}

void RunFshInfo(const std::string& preparedMask, const TEventer* eventer) {
  const std::string dir = platform::ExtractFileDir(preparedMask);
  for (const std::string& name : Matches(preparedMask, eventer)) {
    const auto file = LoadFsh(dir + name, name, eventer);
    if (!file) continue;
    LogLine(FileLabel(name, *file));
    for (const TFshImage& entry : file->Entries) {
      // One log line per file, then one per entry giving its format and size, or the type of its
      // first block when it holds no image.
      std::string line = "  " + std::to_string(entry.Index) + " \"" + entry.Name + "\": ";
      if (entry.IsImage)
        line += FshFormatName(entry.Format) + ", " + std::to_string(entry.Width) + " x " +
                std::to_string(entry.Height) + ", " + std::to_string(entry.Mipmaps) +
                " mipmap levels";
      else if (!entry.Blocks.empty())
        line += "no image (first block 0x" + Hex2(entry.Blocks[0].Type) + ")";
      else
        line += "no blocks";
      line += "; other blocks: " + BlockList(entry);
      if (entry.HasText) line += "; hash text \"" + Printable(entry.Text) + "\"";
      if (!entry.Problem.empty()) line += "; unreadable: " + entry.Problem;
      LogLine(line);
    }
  }
}

// Checks come first: a missing folder, or a mask that finds no file, ends the run before anything
// is created.
void RunFshExport(const std::string& preparedMask, const std::string& dir,
                  const TEventer* eventer) {
  const std::string source = platform::ExtractFileDir(preparedMask);
  if (dir.empty()) {
    Fatal(eventer, "No folder for the images given");
    return;
  }
  const std::vector<std::string> names = Matches(preparedMask, eventer);
  if (names.empty()) return;
  try {
    MakeDirectory(dir);
  } catch (const std::exception& e) {
    Fatal(eventer, "Error creating " + dir + ": " + e.what());
    return;
  }
  std::vector<TContactSheetFile> sheet;
  for (const std::string& name : names) {
    const auto file = LoadFsh(source + name, name, eventer);
    if (!file) continue;
    // Each FSH gets its own subfolder named after the file, so entries of different files never
    // share a folder.
    const std::string folder = dir + name + platform::kPathDelim;
    try {
      MakeDirectory(folder);
    } catch (const std::exception& e) {
      Fatal(eventer, "Error creating " + folder + ": " + e.what());
      continue;
    }
    // A section is added only once the folder exists, so the sheet lists every file that was read,
    // even one whose images all failed.
    TContactSheetFile& section = sheet.emplace_back();
    section.Name = name;
    const std::vector<std::string> fileNames = FshEntryFileNames(EntryNames(*file));
    int written = 0;
    for (const TFshImage& entry : file->Entries) {
      if (!entry.IsImage) continue;
      const std::string& fileName = fileNames[entry.Index];
      try {
        if (fileName.empty()) throw EQuarvelError("its name cannot be a file name");
        platform::TPngImage image{entry.Width, entry.Height, file->Decode(entry)};
        WriteFileSafely(folder + fileName + ".png",
                        platform::EncodePng(image, file->HasAlpha(entry)));
      } catch (const std::exception& e) {
        // A failing entry costs only that entry and is left out of the sheet; the count shows how
        // many images were written.
        Warning(eventer, "Not exported: " + EntryLabel(name, entry) + ": " + e.what());
        continue;
      }
      ++written;
      section.Images.push_back({name + "/" + fileName + ".png", entry.Name,
                                FshFormatName(entry.Format), entry.Width, entry.Height});
    }
    Report(eventer, nullptr, ekDetail,
           "Exported " + std::to_string(written) + " images of " + name + " to " + folder);
  }
  // The sheet is written once, after every file, even when some files could not be read.
  const std::string html = ContactSheetHtml(sheet);
  try {
    WriteFileSafely(dir + "index.html", std::vector<std::uint8_t>(html.begin(), html.end()));
  } catch (const std::exception& e) {
    Fatal(eventer, "Error writing " + dir + "index.html: " + e.what());
  }
}

void RunFshImport(const std::string& preparedMask, const std::string& dir,
                  const TEventer* eventer) {
  const std::string source = platform::ExtractFileDir(preparedMask);
  if (dir.empty()) {
    Fatal(eventer, "No folder of images given");
    return;
  }
  for (const std::string& name : Matches(preparedMask, eventer)) {
    const auto file = LoadFsh(source + name, name, eventer);
    if (!file) continue;
    const std::string folder = dir + name + platform::kPathDelim;
    // Import needs the folder that an export made for this file; without it the file is skipped.
    if (!platform::DirectoryExists(folder)) {
      Fatal(eventer, "Cannot import into " + name + ": " + folder + " not found");
      continue;
    }
    const std::vector<std::string> fileNames = FshEntryFileNames(EntryNames(*file));
    int changed = 0;
    for (const TFshImage& entry : file->Entries) {
      // Entries with no image or no usable file name are skipped, as are those whose PNG is
      // absent, so a folder trimmed to a few PNGs changes only those entries.
      if (!entry.IsImage || fileNames[entry.Index].empty()) continue;
      const std::string png = folder + fileNames[entry.Index] + ".png";
      if (!platform::FileExists(png)) continue;
      try {
        const std::vector<std::uint8_t> bytes = ReadWholeFile(png);
        int width = 0, height = 0;
        // The size is read from the PNG header before decoding, so a wrong-sized image is refused
        // without being decoded; an entry with a Problem is refused here too.
        platform::ReadPngSize(bytes, width, height);
        if (!entry.Problem.empty()) throw EQuarvelError(entry.Problem);
        if (width != entry.Width || height != entry.Height)
          throw EQuarvelError(png + " is " + std::to_string(width) + " x " +
                              std::to_string(height) + " pixels, the entry " +
                              std::to_string(entry.Width) + " x " + std::to_string(entry.Height));
        platform::TPngImage image = platform::DecodePng(bytes);
        const std::vector<std::uint8_t> current = file->Decode(entry);
        // For an entry without alpha, the PNG's alpha is set to 255 before comparing, so alpha in
        // the PNG does not count as a change.
        if (!file->HasAlpha(entry))
          for (std::size_t i = 3; i < image.Rgba.size(); i += 4) image.Rgba[i] = 255;
        // An image that matches the current decode exactly is not re-encoded, so a PNG exported
        // and put back untouched leaves the entry's stored data as it was.
        if (image.Rgba == current) continue;
        // A non-empty note from Encode is only a warning; the entry still counts as changed.
        const std::string note = file->Encode(entry, image.Rgba);
        if (!note.empty()) Warning(eventer, EntryLabel(name, entry) + ": " + note);
        ++changed;
      } catch (const std::exception& e) {
        Fatal(eventer, "Not imported: " + EntryLabel(name, entry) + ": " + e.what());
      }
    }
    // The FSH is written back only when at least one entry changed, and only once per file, after
    // all its entries.
    if (changed == 0) {
      Report(eventer, nullptr, ekDetail, "No image of " + name + " changed");
      continue;
    }
    try {
      WriteFileSafely(source + name, file->Stored());
      Report(eventer, nullptr, ekDetail,
             "Imported " + std::to_string(changed) + " images into " + name);
    } catch (const std::exception& e) {
      Fatal(eventer, "Error writing " + source + name + ": " + e.what());
    }
  }
}

}  // namespace qvl
