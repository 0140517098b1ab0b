// Wildcard masks, shared by the file search and the names inside archives.
#include <algorithm>
#include <cctype>
#include <string>

#include "platform/errors.h"
#include "platform/files.h"

namespace qvl::platform {
namespace {

// Folds case through tolower. The cast to unsigned char comes first so that bytes above 127 never
// reach tolower as negative values.
unsigned char Fold(char c) {
  return static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)));
}

// Matches name[n..] against mask[m..]. Iterative with one backtrack point per "*",
// so a long name against many stars stays linear in practice.
bool Match(const std::string& name, const std::string& mask, bool sets) {
  std::size_t n = 0, m = 0;
  // starMask is the mask position just after the latest star, or npos while no star has been seen.
  // starName is where the name stood when that star was tried, and it moves on by one at each
  // backtrack.
  std::size_t starMask = std::string::npos, starName = 0;
  while (n < name.size()) {
    bool advanced = false;
    if (m < mask.size()) {
      const char c = mask[m];
      if (c == '*') {
        starMask = ++m;
        starName = n;
        continue;
      }
      if (c == '?') {
        ++m;
        ++n;
        advanced = true;
      } else if (c == '[' && sets) {
        // A set with no closing bracket is an error, reported with the 1-based position of its
        // opening bracket.
        const auto close = mask.find(']', m + 1);
        if (close == std::string::npos)
          throw EQuarvelError(
              "'" + mask + "' is an invalid mask at (" + std::to_string(m + 1) + ")",
              "EMaskException");
        std::size_t k = m + 1;
        bool negate = false;
        if (k < close && mask[k] == '!') {
          negate = true;
          ++k;
        }
        bool hit = false;
        const unsigned char ch = Fold(name[n]);
        while (k < close) {
          unsigned char lo = Fold(mask[k]);
          unsigned char hi = lo;
          // A range needs a character between the dash and the bracket: in "[a-]", 'a' and '-' are
          // both single members.
          if (k + 2 < close && mask[k + 1] == '-') {
            hi = Fold(mask[k + 2]);
            k += 3;
          } else {
            ++k;
          }
          if (ch >= lo && ch <= hi) hit = true;
        }
        // Advances when a plain set hits or a negated set misses; e.g. "[!a-c]" against 'd' gives
        // hit false and negate true, so the name moves on.
        if (hit != negate) {
          m = close + 1;
          ++n;
          advanced = true;
        }
      } else if (Fold(c) == Fold(name[n])) {
        ++m;
        ++n;
        advanced = true;
      }
    }
    // Backtracks: the latest star takes one more name character and the mask restarts after it.
    // E.g. "abcd" against "a*d" tries 'd' against 'b', then 'c', then 'd', and ends with m at the
    // end of the mask.
    if (!advanced) {
      if (starMask == std::string::npos) return false;
      m = starMask;
      n = ++starName;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  // Trailing stars match nothing and are skipped. A set still left unclosed once the name is used
  // up is reported just as it would be if reached.
  if (m < mask.size() && sets && mask[m] == '[' && mask.find(']', m) == std::string::npos)
    throw EQuarvelError("'" + mask + "' is an invalid mask at (" + std::to_string(m + 1) + ")",
                        "EMaskException");
  return m == mask.size();
}

}  // namespace

bool MatchesMask(const std::string& name, const std::string& mask) {
  return Match(name, mask, true);
}

bool MatchesFileMask(const std::string& name, const std::string& mask) {
  if (mask == "*.*" || mask == "*") return true;
  if (Match(name, mask, false)) return true;
  // As on Windows, "name.*" also matches a name without an extension.
  if (mask.size() >= 2 && mask.compare(mask.size() - 2, 2, ".*") == 0 &&
      name.find('.') == std::string::npos)
    return Match(name, mask.substr(0, mask.size() - 2), false);
  return false;
}

// Case-insensitive first, the shorter name first on a common prefix, and raw bytes last, so "A"
// sorts before "a" and the order is fixed.
bool FileNameOrder(const std::string& a, const std::string& b) {
  const auto n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = Fold(a[i]);
    const unsigned char y = Fold(b[i]);
    if (x != y) return x < y;
  }
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

}  // namespace qvl::platform
