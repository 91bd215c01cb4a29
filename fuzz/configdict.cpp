// zebfuzzconfigdict: the libFuzzer dictionary of zeb.ctl, written from the
// keyword table: the hand-written tokens of BASE (line ends, numbers and
// quotes), then each keyword with the blank after it and each word its
// value may be. A keyword added to the table is in the fuzzer's
// dictionary with the next build.
//   zebfuzzconfigdict BASE OUT
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "core/zebconfig.h"

namespace {

// An entry's name: the value's letters and digits in lower case.
std::string EntryName(const std::string& prefix, const std::string& value) {
  std::string name = prefix;
  for (const char c : value) {
    if (c >= 'A' && c <= 'Z')
      name += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      name += c;
  }
  return name;
}

// A value as a dictionary writes it: printable ASCII as it stands, a
// quote, a backslash and every other byte as \xHH.
std::string Quoted(const std::string& value) {
  std::string out;
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && c != '"' && c != '\\') {
      out += c;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zebfuzzconfigdict BASE OUT\n");
    return 2;
  }
  std::ifstream base(argv[1], std::ios::binary);
  if (!base) {
    std::fprintf(stderr, "zebfuzzconfigdict: cannot read %s\n", argv[1]);
    return 1;
  }
  std::string text((std::istreambuf_iterator<char>(base)), std::istreambuf_iterator<char>());
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += "# From the keyword table: each keyword and the words of its values.\n";
  std::set<std::string> written;
  auto add = [&](const std::string& prefix, const std::string& value) {
    if (written.insert(value).second) text += EntryName(prefix, value) + "=\"" + Quoted(value) + "\"\n";
  };
  for (const TKeywordInfo& k : ConfigKeywords()) {
    add("keyword_", k.Name + " ");
    for (const std::string& word : k.Words) add("word_", word);
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "zebfuzzconfigdict: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
