// zebtext: the translator hook of the core.
#include "core/zebtext.h"

#include <atomic>

namespace {

std::atomic<TTextTranslator> installed{nullptr};

void ReplaceAll(std::string& text, std::string_view what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

}  // namespace

void SetTextTranslator(TTextTranslator translator) { installed.store(translator); }

std::string TranslateText(const char* context, const char* source, const char* disambiguation, int n) {
  if (TTextTranslator translator = installed.load()) return translator(context, source, disambiguation, n);
  std::string text = source;
  if (n >= 0) ReplaceAll(text, "%n", std::to_string(n));
  return text;
}

std::string FillIn(std::string_view text, std::initializer_list<std::string> values) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      const auto k = static_cast<size_t>(text[i + 1] - '1');
      if (k < values.size()) {
        out += *(values.begin() + k);
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

std::string PrintableText(std::string_view text, bool keepLineBreaks) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    if ((b < 0x20 || b == 0x7f) && !(keepLineBreaks && c == '\n')) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}
