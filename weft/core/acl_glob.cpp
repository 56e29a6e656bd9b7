// Glob patterns for window and webview labels.
#include <cstddef>
#include <string>
#include <vector>

#include "weft/acl.h"

namespace weft {
namespace {

// Splits UTF-8 text into characters, so that "?" and classes take one
// character, not one byte. A byte that starts no valid sequence stands for
// itself, mapped into the surrogate range where no decoded character lands.
std::vector<char32_t> characters_of(std::string_view text) {
  std::vector<char32_t> out;
  // The byte count is an upper bound, because each character consumes at least one byte.
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    char32_t value = 0;
    // The lead byte fixes the sequence length. 0x80–0xC1 and 0xF5–0xFF get length 0 and count as
    // invalid.
    if (lead < 0x80) {
      length = 1;
      value = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      value = lead & 0x07;
    }
    // A sequence cut off by the end of the text is invalid.
    bool valid = length > 0 && at + length <= text.size();
    for (std::size_t i = 1; valid && i < length; ++i) {
      const unsigned char next = static_cast<unsigned char>(text[at + i]);
      valid = (next & 0xC0) == 0x80;
      value = (value << 6) | (next & 0x3F);
    }
    // Indexed by length, this table rejects overlong forms. For example, E0 80 80 decodes to 0,
    // which is below 0x800.
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && value >= smallest[length] && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
    if (valid) {
      out.push_back(value);
      at += length;
    } else {
      // Only the lead byte is consumed, so the bytes after it are examined again as possible new
      // lead bytes. For example, byte 0xFF becomes 0xDCFF.
      out.push_back(0xDC00 + lead);
      at += 1;
    }
  }
  return out;
}

// Runs are never matched here. Glob::matches handles them itself.
bool token_matches(const Glob::Token& token, char32_t character) {
  switch (token.kind) {
    case Glob::Token::Kind::literal: return token.literal == character;
    case Glob::Token::Kind::any_char: return true;
    case Glob::Token::Kind::any_run: return false;
    case Glob::Token::Kind::char_class: break;
  }
  bool member = false;
  // negated flips the result, so "[!a-c]" accepts any character outside a–c.
  for (const auto& [low, high] : token.ranges) member = member || (character >= low && character <= high);
  return member != token.negated;
}

Error glob_error(std::string_view pattern, const char* why) {
  std::string message = "invalid glob pattern \"";
  message.append(pattern).append("\": ").append(why);
  return Error{std::move(message)};
}

}  // namespace

Result<Glob> compile_glob(std::string_view pattern) {
  const std::vector<char32_t> chars = characters_of(pattern);
  std::vector<Glob::Token> tokens;
  std::size_t at = 0;
  while (at < chars.size()) {
    const char32_t c = chars[at];
    Glob::Token token;
    if (c == U'*') {
      ++at;
      // Consecutive stars collapse into one token.
      if (!tokens.empty() && tokens.back().kind == Glob::Token::Kind::any_run) continue;  // "**" is "*"
      token.kind = Glob::Token::Kind::any_run;
    } else if (c == U'?') {
      ++at;
      token.kind = Glob::Token::Kind::any_char;
    } else if (c == U'[') {
      token.kind = Glob::Token::Kind::char_class;
      std::size_t i = at + 1;
      if (i < chars.size() && chars[i] == U'!') {
        token.negated = true;
        ++i;
      }
      // The first character after "[" or "[!" is taken literally even if it is "]", so "[]a]"
      // matches "]" or "a".
      bool first = true;
      while (i < chars.size() && (first || chars[i] != U']')) {
        first = false;
        const char32_t low = chars[i];
        // A "-" just before "]" or at the end is literal, so "[a-]" holds the characters a and
        // "-".
        if (i + 2 < chars.size() && chars[i + 1] == U'-' && chars[i + 2] != U']') {
          const char32_t high = chars[i + 2];
          if (high < low) return glob_error(pattern, "character range runs backwards");
          token.ranges.emplace_back(low, high);
          i += 3;
        } else {
          token.ranges.emplace_back(low, low);
          i += 1;
        }
      }
      // Reached when no closing "]" follows, for example the pattern "[" alone.
      if (i >= chars.size()) return glob_error(pattern, "unclosed character class");
      at = i + 1;
    } else {
      ++at;
      token.literal = c;
    }
    tokens.push_back(std::move(token));
  }
  // The Glob keeps the original pattern text alongside its tokens.
  return Glob(std::string(pattern), std::move(tokens));
}

bool Glob::matches(std::string_view label) const {
  const std::vector<char32_t> chars = characters_of(label);
  // Greedy matching that, on a mismatch, lets the last "*" take one more character.
  std::size_t token = 0;
  std::size_t at = 0;
  std::size_t star_token = tokens_.size();  // none yet
  std::size_t star_at = 0;
  while (at < chars.size()) {
    if (token < tokens_.size() && tokens_[token].kind == Token::Kind::any_run) {
      // Records the star and where the label stood. A star first tries to match nothing.
      star_token = token++;
      star_at = at;
    } else if (token < tokens_.size() && token_matches(tokens_[token], chars[at])) {
      ++token;
      ++at;
    } else if (star_token < tokens_.size()) {
      // Retries the tokens after the last star with that star taking one more character. For "a*c"
      // against "abc": "c" fails at "b", so the star takes "b" and "c" then matches.
      token = star_token + 1;
      at = ++star_at;
    } else {
      return false;
    }
  }
  while (token < tokens_.size() && tokens_[token].kind == Token::Kind::any_run) ++token;
  return token == tokens_.size();
}

}  // namespace weft
