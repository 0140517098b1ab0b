// Writes the seed corpus of every fuzz harness: make_seeds <dir> fills
// <dir>/<harness>/ with small valid and nearly valid inputs built in code.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "formats/refpack.h"
#include "platform/png.h"
#include "support/archive_builder.h"
#include "support/fsh_builder.h"

namespace qvl::resources {
extern const unsigned char kConfigXml[];
extern const std::size_t kConfigXmlSize;
}  // namespace qvl::resources

namespace {

using Bytes = std::vector<std::uint8_t>;
using qvl::test::TFshBlock;

// Set once by main to the target directory plus a slash, before any Seed call; every seed path is
// built on it.
std::string root;

// Copies each char of the text as one byte, so escapes such as \xe9 reach the seed unchanged.
Bytes Of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Writes one seed file to root/harness/name. The mkdir runs on every call and its failure, for
// example when the directory already exists, is ignored; trunc makes a second run overwrite the
// seed instead of appending.
void Seed(const std::string& harness, const std::string& name, const Bytes& bytes) {
  ::mkdir((root + harness).c_str(), 0755);
  std::ofstream out(root + harness + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Takes the first vector by value, so callers may pass a temporary or a named vector without it
// being changed, and returns it with b appended.
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each text becomes a raw seed for codec_roundtrip and a compressed one for decompress under the
// same name text0 to text4, so the two harnesses start from matching data.
void CodecSeeds() {
  const std::vector<std::string> texts = {
      "",
      "a",
      "abcabcabcabcabcabc",
      std::string(3000, 'x'),
      "The quick brown fox jumps over the lazy dog. The quick brown fox jumps again.",
  };
  Bytes noise;
  // Example: i = 1 gives 7919 >> 3 = 989, whose low byte is 221; the cast keeps only that byte.
  for (int i = 0; i < 2000; ++i) noise.push_back(static_cast<std::uint8_t>((i * 7919) >> 3));
  int n = 0;
  for (const auto& text : texts) {
    Seed("codec_roundtrip", "text" + std::to_string(n), Of(text));
    // n is advanced only here, after both seeds of one text have used the same number.
    Seed("decompress", "text" + std::to_string(n++), qvl::Compress(Of(text)));
  }
  // k = 0 picks texts[2] (the repeated abc) and k = 1 picks texts[4] (the sentence), so the empty,
  // one-letter and 3000-x texts are not differential seeds.
  for (int k = 0; k < 2; ++k) {
    Seed("codec_differential", "text" + std::to_string(k), Of(texts[2 + 2 * k]));
  }
  Seed("codec_differential", "noise", noise);
  // RGBA pixels with a constant alpha byte and noisy smooth colours, and float
  // vertex arrays: many pairs with long lists of equal quads.
  for (int grey = 0; grey < 2; ++grey) {
    Bytes pixels;
    // Seeds 2009 and 2010 make the two textures differ; state is unsigned, so the multiply wraps
    // modulo 2^32 and gives the same sequence on every machine.
    unsigned state = 2009 + grey;
    for (int p = 0; p < 8192; ++p) {
      state = state * 1103515245 + 12345;
      // The remainder is 0 to 12, so the noise is -6 to 6.
      const int shared = static_cast<int>((state >> 16) % 13) - 6;
      for (int c = 0; c < 3; ++c) {
        state = state * 1103515245 + 12345;
        // In the grey texture all three channels share one noise value; otherwise each channel
        // draws its own.
        const int noise = grey != 0 ? shared : static_cast<int>((state >> 16) % 13) - 6;
        // Example: p = 300, c = 1 and noise 0 give 60 + 40 + 44 / 3 = 114. The range is 54 to 209,
        // so the cast never wraps.
        const int value = 60 + 40 * c + (p % 256) / (2 + c) + noise;
        pixels.push_back(static_cast<std::uint8_t>(value));
      }
      // Alpha is always 255, the constant fourth byte of each pixel.
      pixels.push_back(255);
    }
    // 8192 pixels of 4 bytes make a 32768-byte seed.
    Seed("codec_differential", grey != 0 ? "texture_grey" : "texture", pixels);
    Seed("codec_roundtrip", grey != 0 ? "texture_grey" : "texture", pixels);
  }
  Bytes floats;
  for (int k = 0; k < 2048; ++k) {
    // Example: k = 65 gives {0.5, 0.5, 1, 0.25}, from 65 % 64 = 1, 65 / 64 = 1 and 65 % 7 = 2.
    const float vertex[4] = {static_cast<float>(k % 64) / 2, static_cast<float>(k / 64) / 2, 1.0f,
                             static_cast<float>(k % 7) / 8};
    // The floats are copied in host byte order, so this seed's bytes depend on the machine that
    // runs make_seeds.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(vertex);
    floats.insert(floats.end(), bytes, bytes + sizeof vertex);
  }
  Seed("codec_differential", "floats", floats);
  Seed("codec_roundtrip", "noise", noise);
  Seed("decompress", "noise", qvl::Compress(noise));
  // A copy from before the start of the output, and a stream cut short.
  Seed("decompress", "before_start", {0x10, 0xFB, 0, 0, 8, 0x05, 0x10, 'a', 0xFC});
  Seed("decompress", "cut", {0x10, 0xFB, 0, 1, 0, 0xE3});
}

void BigSeeds() {
  using qvl::test::BuildBig;
  using qvl::test::BuildBigRaw;
  // Four leading bytes precede most big archives; big4 and irregular use prefixes of their own.
  const Bytes control = {1, 2, 9, 3};
  const Bytes regular = BuildBig({{"data/a.txt", "alpha"}, {"b.fsh", "SHPI"}, {"c", ""}});
  Seed("big", "regular", Concat(control, regular));
  Seed("big", "big4", Concat({0, 1, 40, 0x12}, BuildBig({{"x", std::string(600, 'x')}}, "BIG4")));
  Seed("big", "compressed", Concat(control, qvl::Compress(regular)));
  Seed("big", "empty", Concat(control, BuildBig({})));
  // Made by another tool: out of directory order, overlapping, an offset of 0.
  Bytes odd =
      BuildBigRaw({{"late", 512, 10}, {"early", 256, 10}, {"shared", 256, 4}, {"zero", 0, 0}}, 768);
  // The ten bytes written at 256 and 512 match the 10-byte entries placed there, so early and late
  // have real contents and shared, at the same offset as early, reads its first four bytes.
  qvl::test::Put(odd, 256, "earlyearly");
  qvl::test::Put(odd, 512, "latelatela");
  Seed("big", "irregular", Concat({0, 1, 0, 2}, odd));
  Seed("big", "count_past_end", Concat(control, BuildBigRaw({{"a", 256, 4}}, 300)));
}

void FatSeeds() {
  using qvl::test::BuildFat;
  std::vector<std::string> names;
  // Makes the names zdata_00.big to zdata_03.big.
  for (int i = 0; i < 4; ++i) names.push_back("zdata_0" + std::to_string(i) + ".big");
  Seed("fat", "small", BuildFat(names, {{0x1234, 0, 5, 0, 0}, {0x55AA, 1, 9, 2, 1}}, 2));
  Seed("fat", "short_count", BuildFat(names, {{0x1234, 0, 5, 0, 0}}, 3));
  Seed("fat", "wide_entries", BuildFat({"z"}, {{1, 2, 3, 0, 1}}, 1, 32));
  Seed("fat", "empty", BuildFat({}, {}, 0));
}

void FshSeeds() {
  using qvl::test::BuildFsh;
  using qvl::test::HashPayload;
  const std::string hash = "0x00000002";
  // The third byte is the length of the hash text, 10 for "0x00000002", followed by the text
  // itself.
  const Bytes control = Concat({3, 2, static_cast<std::uint8_t>(hash.size())}, Of(hash));
  const Bytes image(16, 0x11);
  const Bytes one = BuildFsh({{{0x7D, image}, {0x6F, HashPayload("a,b,0x00000001", 4), 0}}});
  Seed("fsh", "one", Concat(control, one));
  // The same file as "one", but after a different three-byte prefix.
  Seed("fsh", "compressed", Concat({0, 1, 0}, one));
  Seed("fsh", "two",
       Concat(control, BuildFsh({{{0x7D, image}, {0x6F, HashPayload("x, y ,0x1")}},
                                 {{0x6F, HashPayload("0x00000003", 2), 0}}})));
  // quarvel-builtin's walk: five header words, a 0x70 word stepping back.
  // Images of every format, a palette of its own and a shared one, mipmaps.
  using qvl::test::ImagePayload;
  // The first five entries use 0x7D, 0x7F, 0x78, 0x7E and 0x6D, the formats for which the
  // fsh_image harness requires a second decode to give the same pixels.
  Seed("fsh_image", "formats",
       BuildFsh({{{0x7D, ImagePayload(4, 4, 2, Bytes(84, 0x40))}, {0x6F, HashPayload("a,0x1")}},
                 {{0x7F, ImagePayload(2, 2, 0, Bytes(12, 0x41))}},
                 {{0x78, ImagePayload(2, 2, 0, Bytes(8, 0x42))}},
                 {{0x7E, ImagePayload(2, 2, 0, Bytes(8, 0x43))}},
                 {{0x6D, ImagePayload(2, 2, 0, Bytes(8, 0x44))}},
                 {{0x7B, ImagePayload(2, 2, 0, {0, 1, 1, 0})},
                  {0x2A, ImagePayload(2, 1, 0, Bytes(8, 9))}},
                 {{0x60, ImagePayload(8, 8, 1, Bytes(40, 0x45))}},
                 {{0x61, ImagePayload(4, 4, 0, Bytes(16, 0x46))}},
                 {{0x62, ImagePayload(4, 4, 0, Bytes(16, 0x47))}}}));
  Seed("fsh_image", "shared_palette",
       BuildFsh({{{0x24, ImagePayload(2, 1, 0, Bytes(6, 9))}},
                 {{0x7B, ImagePayload(2, 2, 0, {0, 1, 1, 0})}}},
                {"!pal", "img0"}));
  Seed("fsh_image", "compressed",
       qvl::Compress(BuildFsh({{{0x62, ImagePayload(4, 4, 0, Bytes(16, 0x47))}}})));
  for (const bool alpha : {true, false}) {
    // 5 x 3 pixels of 4 bytes fill the 60 bytes.
    qvl::platform::TPngImage image{5, 3, Bytes(60)};
    for (std::size_t i = 0; i < image.Rgba.size(); ++i)
      image.Rgba[i] = static_cast<std::uint8_t>(i * 29);
    // Each pattern is encoded once with alpha and once without.
    Seed("png", alpha ? "rgba" : "rgb", qvl::platform::EncodePng(image, alpha));
  }
  Seed("fsh", "five_words",
       Concat(control, BuildFsh({{{0x7D, Bytes(4, 0x11)},
                                  {0x70, {0x6F, 8, 0, 0, 'Z', 'Z', 'Z', 'Z'}, 8},
                                  {0x41, {}, 4},
                                  {0x43, HashPayload("a,0x00000001")}}})));
}

void ScriptSeeds() {
  // Each script seed begins with one byte before its text.
  Seed("script", "fs",
       Of("\x01mountfs game\n-a new.txt, mods/a.txt\n-r|c b.fsh, mods/b.fsh\n"
          "-e data/a.txt, out/a.txt\n-del old.txt\n-ar|3 *, mods/*.txt\n"));
  Seed(
      "script", "control",
      Of("\x01set $x$ = string{abc}\nif $x$ == abc\ntrace yes\nelse\ntrace no\nendif\n"
         "set $n$ = integer{$10}\ngoto end\ntrace skipped\nend\ninclude inc.txt\ninclude loop.txt\n"
         "if exists{mods/a.txt} != 1\nbreak\nendif\n"));
  Seed("script", "commands",
       Of("\x02mkdir new/dir\ncopy mods/*.txt, new/dir/\nrmdir new\n"
          "write registry{HKEY_CURRENT_USER:Software\\Quarvel:Dir}, $x$\n"
          "set $r$ = registry{HKEY_CURRENT_USER:Software\\Quarvel:Dir}\n"
          "fshhashing group_random_only\nfshhash 0x12345678\ngametype fifa06\n"
          "mountbig other.big, o\ncreatebig made.big, m\n-a|c x, mods/a.txt, o\n-del y, m\n"
          "disablebh\n"));
  // A loop run by a goto until its counter says stop, an include inside it, and
  // an else reached by a jump into a block.
  Seed("script", "loop",
       Of("\x01set $i$ = 0\nagain\nif $i$ == 000\nbreak\nendif\nset $i$ = $i$0\n"
          "include inc.txt\ngoto again\nif 1 != 1\ninside\nelse\ntrace else\nendif\n"
          "goto inside\n"));
  // Windows line ends after a byte-order mark, comments, tabs, a backup folder,
  // archive numbers in and out of range, encoded names, masks.
  Seed("script", "windows",
       Of("\x01\xEF\xBB\xBF; a mod\r\nbackup saved\r\nmountfs game\r\n"
          "-a|00 d[slash]m.txt, mods/a.txt\r\n-r|100 x, mods/a.txt\r\n"
          "-e|7 *, out/\r\n\t-del\ta.txt\r\n-ar d[backslash]e[colon]f, mods/?.txt\r\n"
          "set $g$ = registry{HKEY_LOCAL_MACHINE:SOFTWARE\\EA SPORTS\\FIFA 07:Install Dir}\r\n"
          "fshhashing off\r\nfshhashing nonsense\r\ngametype fifa2005\r\ngametype none\r\n"));
}

void ConfigSeeds() {
  // Copies the configuration embedded in the program, all kConfigXmlSize bytes of it.
  Seed("config", "builtin",
       Bytes(qvl::resources::kConfigXml,
             qvl::resources::kConfigXml + qvl::resources::kConfigXmlSize));
  Seed("config", "small",
       Of("<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<config><defaultgame>g</defaultgame>"
          "<variables><variable type=\"constant\"><name>$v$</name><value "
          "type=\"integer\">$1F</value>"
          "</variable></variables><games><game><codename>g</codename><title>G\xe9</title>"
          "<variables><variable><name>$dir_g$</name><value "
          "type=\"registry\"><rootkey>HKEY_LOCAL_MACHINE"
          "</rootkey><path>SOFTWARE\\G</path><name>Dir</name></value></variable></variables>"
          "<filesystem><fatexceptions><fatexception><match>*.o</match><size>12</size>"
          "<compression>on</compression></fatexception></fatexceptions></filesystem></game></games>"
          "</config>"));
  // A second game of an existing code name, an exception of an existing mask in
  // another case, a constant set twice, values of every type.
  Seed(
      "config", "merge",
      Of("<config><variables><variable type=\"constant\"><name>$quarvel_ver_major$</name>"
         "<value type=\"integer\">7</value></variable><variable><name>$e$</name></variable>"
         "<variable><name>$u$</name><value type=\"unknown\">u</value></variable></variables>"
         "<games><game><codename>fifa07</codename><title>Again</title><filesystem>"
         "<fatexceptions><fatexception><match>*.BIG</match><size>x</size><compression>OFF"
         "</compression></fatexception><fatexception><match></match></fatexception>"
         "</fatexceptions></filesystem></game></games><defaultgame>fifa06</defaultgame></config>"));
  // Entity b expands to a three times, 12 letters in all, so nested expansion is seeded.
  Seed("config", "entities",
       Of("<?xml version=\"1.0\"?><!DOCTYPE config [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]>"
          "<config><defaultgame>&b;</defaultgame></config>"));
}

void RegistrySeeds() {
  Seed("registry", "sample",
       Of("Windows Registry Editor Version 5.00\r\n\r\n; a comment\r\n"
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\EA SPORTS\\FIFA 07]\r\n"
          "\"Install Dir\"=\"C:\\\\Games\\\\FIFA 07\"\r\n\"Number\"=dword:00000010\r\n"
          "\"Expand\"=hex(2):25,00,41,00,\\\r\n  25,00,00,00\r\n\"Gone\"=-\r\n"
          "[-HKEY_CURRENT_USER\\Software]\r\n[HKEY_CURRENT_USER\\Software\\New]\r\n"
          "\"Kept\"=\"yes\"\r\n@=\"default\"\r\n"));
  // Deleted keys and values, a multi-string value over lines, escapes, keys of
  // another case, a value before any key.
  Seed("registry", "deletions",
       Of("Windows Registry Editor Version 5.00\r\n\r\n\"Stray\"=\"x\"\r\n"
          "[hkey_current_user\\SOFTWARE\\quarvel]\r\n\"Other\"=\"a\\\\b\\\"c\"\r\n"
          "\"Multi\"=hex(7):41,00,00,00,\\\r\n  42,00,00,00,00,00\r\n"
          "[-HKEY_CURRENT_USER\\Software\\Quarvel\\Sub]\r\n"
          "[HKEY_CURRENT_USER\\Software\\Quarvel]\r\n\"Other\"=-\r\n\"Dir\"=dword:1\r\n"));
  Seed("registry", "regedit4",
       Of("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Quarvel]\n\"Other\"=\"o\"\n"));
  // UTF-16 little-endian with its byte-order mark.
  Bytes wide = {0xFF, 0xFE};
  // Iterating a std::string stops before its terminating NUL, so no NUL character follows the
  // text.
  for (const char c :
       std::string("Windows Registry Editor Version "
                   "5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\New]\r\n\"Kept\"=\"w\"\r\n")) {
    // A zero byte after each ASCII byte makes its UTF-16 little-endian code unit.
    wide.push_back(static_cast<std::uint8_t>(c));
    wide.push_back(0);
  }
  Seed("registry", "utf16", wide);
  // The Wine prefix's own format, read when a value is missing from the file above.
  Seed("registry", "wine",
       Of("WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n"
          "[Software\\\\Wow6432Node\\\\EA Sports\\\\FIFA 07] 1797182033\n"
          "#time=1dd8b255457fc90\n"
          "\"Install Dir\"=\"C:\\\\Program Files\\\\EA Sports\\\\FIFA 07\\\\\"\n"
          "\"E\"=str(2):\"%A%\\x44f\\0\"\n\"N\"=dword:0000001f\n"
          "\"H\"=hex(2):25,00,\\\n  41,00,00,00\n@=\"d\"\n"
          "[Software\\\\Quarvel] 1\n\"Other\"=\"o\"\n"));
}

}  // namespace

// Returns 1 without writing anything unless exactly one directory is given.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds <directory>\n");
    return 1;
  }
  root = std::string(argv[1]) + "/";
  ::mkdir(argv[1], 0755);
  CodecSeeds();
  BigSeeds();
  FatSeeds();
  FshSeeds();
  ScriptSeeds();
  ConfigSeeds();
  RegistrySeeds();
  // The journal harness reads the first byte's low bit to choose whether the run ended, and the
  // following bytes as damage operations; 1 here makes a run that ended.
  Seed("journal", "ended",
       Of("\x01\x03\x00\x05\x40"));  // a run that ended, one byte of its records set
  // A first byte of 0 makes a killed run; the explicit length keeps the embedded NUL bytes that
  // would otherwise end the string.
  Seed("journal", "killed",
       Of(std::string("\x00\x02\x00\x00\x30", 5)));  // one that did not, a copy cut
  return 0;
}
