// The URL Standard's basic URL parser: one state machine walking the input
// once, with the state names of the standard so each step can be checked
// against it. Validation errors that the standard does not treat as failures
// are not reported.
#include "weft/url.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "url_host.h"
#include "url_text.h"

namespace weft {

namespace url_detail {

namespace {

// Marks the end of input; at() otherwise returns 0 to 255, so this value never equals a real byte.
constexpr int kEof = -1;

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
  return is_windows_drive_letter(text) && text[1] == ':';
}

// The drive letter must be the whole text or be followed by a path, query or fragment delimiter:
// "C:/x" and "C:" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view text) {
  if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2))) return false;
  if (text.size() == 2) return true;
  const char third = text[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// `lower` must already be lowercase; only `text` is folded.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (to_ascii_lower(text[i]) != lower[i]) return false;
  }
  return true;
}

bool is_single_dot_segment(std::string_view segment) {
  return segment == "." || equals_ignoring_ascii_case(segment, "%2e");
}

// Also covers percent-encoded dots in any case, so "%2E%2e" counts as a double dot.
bool is_double_dot_segment(std::string_view segment) {
  return segment == ".." || equals_ignoring_ascii_case(segment, ".%2e") ||
         equals_ignoring_ascii_case(segment, "%2e.") || equals_ignoring_ascii_case(segment, "%2e%2e");
}

bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Makes the input valid UTF-8, strips leading and trailing C0 controls and
// spaces (only when parsing a whole URL) and removes every tab and newline.
std::string preprocess(std::string_view raw, bool trim) {
  const std::string text = utf8_replace_invalid(raw);
  std::string_view view = text;
  // Only a whole URL is trimmed; setter input keeps its ends, while tabs and newlines are dropped
  // in both cases.
  if (trim) {
    while (!view.empty() && is_c0_control_or_space(view.front())) view.remove_prefix(1);
    while (!view.empty() && is_c0_control_or_space(view.back())) view.remove_suffix(1);
  }
  std::string out;
  out.reserve(view.size());
  for (char c : view) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

Error empty_host() { return Error{"empty host"}; }
Error invalid_port() { return Error{"invalid port number"}; }

}  // namespace

// One state per step of the parser; run_state maps each state to its handler.
enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// Writes straight into the Url it is given, and each Parser serves one run over one input.
class Parser {
 public:
  // Parses a whole URL, relative to `base` when it is not null.
  static Result<Url> parse(std::string_view input, const Url* base) {
    Url url;
    // On failure the partly filled url is dropped; on success serialize builds path_ and href_
    // from the parsed fields.
    Parser parser(preprocess(input, true), base, url, std::nullopt);
    Result<void> outcome = parser.run();
    if (!outcome) return outcome.error();
    url.serialize();
    return url;
  }

  // Runs the parser on `input` from `start` over an existing URL, as the
  // standard's setters do with a state override.
  static void edit(Url& url, std::string_view input, State start) {
    // Runs with no base and no trimming; the override also changes how the path and query states
    // treat '?' and '#'.
    Parser parser(preprocess(input, false), nullptr, url, start);
    // The path and query states never fail.
    (void)parser.run();
    url.serialize();
  }

 private:
  // What a state asks the machine to do after it ran.
  enum class Flow { Continue, Stop };
  using Step = Result<Flow>;

  Parser(std::string input, const Url* base, Url& url, std::optional<State> state_override)
      : input_(std::move(input)),
        size_(static_cast<std::ptrdiff_t>(input_.size())),
        base_(base),
        url_(url),
        override_(state_override),
        state_(state_override.value_or(State::SchemeStart)) {}

  // Each turn runs the state for one position and then advances the pointer. Unless a state fails,
  // the loop ends only after a state has run with pointer_ at the end, so the states see kEof. A
  // state that reprocesses at the end moves the pointer back and so sees kEof again on the next
  // turn.
  Result<void> run() {
    for (;;) {
      Step step = run_state(at(pointer_));
      if (!step) return step.error();
      if (*step == Flow::Stop || pointer_ >= size_) return success();
      ++pointer_;
    }
  }

  Step run_state(int c) {
    switch (state_) {
      case State::SchemeStart: return scheme_start(c);
      case State::Scheme: return scheme(c);
      case State::NoScheme: return no_scheme(c);
      case State::SpecialRelativeOrAuthority: return special_relative_or_authority(c);
      case State::PathOrAuthority: return path_or_authority(c);
      case State::Relative: return relative(c);
      case State::RelativeSlash: return relative_slash(c);
      case State::SpecialAuthoritySlashes: return special_authority_slashes(c);
      case State::SpecialAuthorityIgnoreSlashes: return special_authority_ignore_slashes(c);
      case State::Authority: return authority(c);
      case State::Host: return host(c);
      case State::Port: return port(c);
      case State::File: return file(c);
      case State::FileSlash: return file_slash(c);
      case State::FileHost: return file_host(c);
      case State::PathStart: return path_start(c);
      case State::Path: return path(c);
      case State::OpaquePath: return opaque_path(c);
      case State::Query: return query(c);
      case State::Fragment: return fragment(c);
    }
    return Flow::Stop;
  }

  // ---- input access ----

  int at(std::ptrdiff_t index) const {
    // Returns the byte as unsigned 0 to 255, so comparisons with kEof and with chars work.
    return index < size_ ? static_cast<unsigned char>(input_[static_cast<std::size_t>(index)]) : kEof;
  }
  bool remaining_starts_with(char c) const { return at(pointer_ + 1) == static_cast<unsigned char>(c); }
  // The input from the pointer to its end.
  std::string_view rest() const {
    // Clamped so that a pointer at or past the end gives an empty view instead of an out-of-range
    // substr.
    return std::string_view(input_).substr(static_cast<std::size_t>(std::min(pointer_, size_)));
  }
  void go_to(State state) { state_ = state; }
  // Switches state and hands the current code point to it.
  void reprocess_in(State state) {
    state_ = state;
    --pointer_;
  }

  // ---- URL helpers ----

  bool special() const { return is_special_scheme(url_.scheme_); }
  // A backslash counts as a slash only for special schemes such as http or file.
  bool is_slash(int c) const { return c == '/' || (special() && c == '\\'); }

  // An empty but present query serialises as a bare "?", unlike an absent one.
  void start_query() {
    url_.query_ = std::string();
    go_to(State::Query);
  }
  void start_fragment() {
    url_.fragment_ = std::string();
    go_to(State::Fragment);
  }

  void shorten_path() {
    auto& segments = url_.path_segments_;
    if (url_.scheme_ == "file" && segments.size() == 1 &&
        is_normalized_windows_drive_letter(segments[0])) {
      return;
    }
    if (!segments.empty()) segments.pop_back();
  }

  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }

  Result<std::string> parse_buffer_as_host() { return parse_host(buffer_, !special()); }

  // ---- states ----

  Step scheme_start(int c) {
    if (is_ascii_alpha(c)) {
      buffer_ += to_ascii_lower(static_cast<char>(c));
      go_to(State::Scheme);
    } else {
      reprocess_in(State::NoScheme);
    }
    return Flow::Continue;
  }

  Step scheme(int c) {
    if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
      buffer_ += to_ascii_lower(static_cast<char>(c));
      return Flow::Continue;
    }
    if (c != ':') {
      // Not a scheme after all: start over as a relative URL.
      buffer_.clear();
      go_to(State::NoScheme);
      // The value is -1 because run increments before the next state runs, so parsing restarts at
      // the first byte; with a base, "a/b" first reads "a" as a scheme, meets '/', and restarts as
      // relative.
      pointer_ = -1;
      return Flow::Continue;
    }
    url_.scheme_ = std::move(buffer_);
    buffer_.clear();
    // Schemes are stored lowercase. "mailto:a@b" falls to the opaque path, "foo:/x" to
    // path-or-authority, and "http:" with an http base to the relative-or-authority check.
    if (url_.scheme_ == "file") {
      go_to(State::File);
    } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
      go_to(State::SpecialRelativeOrAuthority);
    } else if (special()) {
      go_to(State::SpecialAuthoritySlashes);
    } else if (remaining_starts_with('/')) {
      go_to(State::PathOrAuthority);
      // Skips the '/' already checked, so path-or-authority starts at the next byte.
      ++pointer_;
    } else {
      url_.opaque_path_ = true;
      url_.path_.clear();
      go_to(State::OpaquePath);
    }
    return Flow::Continue;
  }

  Step no_scheme(int c) {
    if (base_ == nullptr) return Error{"relative URL without a base"};
    // With an opaque-path base, only a fragment-only input such as "#x" can be resolved; it takes
    // the base's scheme, path and query.
    if (base_->opaque_path_ && c != '#') return Error{"relative URL with a base that has an opaque path"};
    if (base_->opaque_path_) {
      url_.scheme_ = base_->scheme_;
      url_.opaque_path_ = true;
      url_.path_ = base_->path_;
      url_.query_ = base_->query_;
      start_fragment();
    } else if (base_->scheme_ != "file") {
      reprocess_in(State::Relative);
    } else {
      reprocess_in(State::File);
    }
    return Flow::Continue;
  }

  Step special_relative_or_authority(int c) {
    if (c == '/' && remaining_starts_with('/')) {
      go_to(State::SpecialAuthorityIgnoreSlashes);
      ++pointer_;
    } else {
      reprocess_in(State::Relative);
    }
    return Flow::Continue;
  }

  Step path_or_authority(int c) {
    if (c == '/') {
      go_to(State::Authority);
    } else {
      reprocess_in(State::Path);
    }
    return Flow::Continue;
  }

  Step relative(int c) {
    url_.scheme_ = base_->scheme_;
    if (is_slash(c)) {
      go_to(State::RelativeSlash);
      return Flow::Continue;
    }
    copy_authority_from_base();
    url_.path_segments_ = base_->path_segments_;
    url_.query_ = base_->query_;
    if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c != kEof) {
      url_.query_.reset();
      // Drops the base's last segment before the relative path is appended.
      shorten_path();
      reprocess_in(State::Path);
    }
    return Flow::Continue;
  }

  Step relative_slash(int c) {
    if (special() && (c == '/' || c == '\\')) {
      go_to(State::SpecialAuthorityIgnoreSlashes);
    } else if (c == '/') {
      go_to(State::Authority);
    } else {
      copy_authority_from_base();
      reprocess_in(State::Path);
    }
    return Flow::Continue;
  }

  Step special_authority_slashes(int c) {
    if (c == '/' && remaining_starts_with('/')) {
      go_to(State::SpecialAuthorityIgnoreSlashes);
      ++pointer_;
    } else {
      reprocess_in(State::SpecialAuthorityIgnoreSlashes);
    }
    return Flow::Continue;
  }

  Step special_authority_ignore_slashes(int c) {
    if (c != '/' && c != '\\') reprocess_in(State::Authority);
    return Flow::Continue;
  }

  Step authority(int c) {
    if (c == '@') {
      // Only the last '@' ends the userinfo; earlier ones belong to it.
      if (at_sign_seen_) buffer_.insert(0, "%40");
      at_sign_seen_ = true;
      for (char byte : buffer_) {
        if (byte == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        percent_encode_byte(password_token_seen_ ? url_.password_ : url_.username_,
                            static_cast<unsigned char>(byte), EncodeSet::Userinfo);
      }
      buffer_.clear();
    } else if (c == kEof || c == '?' || c == '#' || is_slash(c)) {
      if (at_sign_seen_ && buffer_.empty()) return empty_host();
      // Hand the text after the userinfo back to the host state.
      pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      go_to(State::Host);
    } else {
      buffer_ += static_cast<char>(c);
    }
    return Flow::Continue;
  }

  Step host(int c) {
    // Colons inside brackets belong to an IPv6 address, so in "[::1]:8080" the host ends only at
    // the last ':'.
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) return empty_host();
      Result<std::string> parsed = parse_buffer_as_host();
      if (!parsed) return parsed.error();
      url_.host_ = std::move(parsed.value());
      buffer_.clear();
      go_to(State::Port);
    } else if (c == kEof || c == '?' || c == '#' || is_slash(c)) {
      --pointer_;
      // Only special schemes reject an empty host here.
      if (special() && buffer_.empty()) return empty_host();
      Result<std::string> parsed = parse_buffer_as_host();
      if (!parsed) return parsed.error();
      url_.host_ = std::move(parsed.value());
      buffer_.clear();
      go_to(State::PathStart);
    } else {
      if (c == '[') inside_brackets_ = true;
      if (c == ']') inside_brackets_ = false;
      buffer_ += static_cast<char>(c);
    }
    return Flow::Continue;
  }

  Step port(int c) {
    if (is_ascii_digit(c)) {
      buffer_ += static_cast<char>(c);
      return Flow::Continue;
    }
    if (c != kEof && c != '?' && c != '#' && !is_slash(c)) return invalid_port();
    if (!buffer_.empty()) {
      unsigned long value = 0;
      for (char digit : buffer_) {
        value = value * 10 + static_cast<unsigned long>(digit - '0');
        // Checked after each digit so the value stays small however many digits come; "99999"
        // fails at its fifth digit.
        if (value > 65535) return invalid_port();
      }
      const auto number = static_cast<std::uint16_t>(value);
      url_.port_ = number == weft::default_port_for_scheme(url_.scheme_) ? std::nullopt
                                                        : std::optional<std::uint16_t>(number);
      buffer_.clear();
    }
    reprocess_in(State::PathStart);
    return Flow::Continue;
  }

  Step file(int c) {
    url_.scheme_ = "file";
    // The host starts empty, so a file URL serialises with "//".
    url_.host_ = std::string();
    if (c == '/' || c == '\\') {
      go_to(State::FileSlash);
    } else if (base_ != nullptr && base_->scheme_ == "file") {
      url_.host_ = base_->host_;
      url_.path_segments_ = base_->path_segments_;
      url_.query_ = base_->query_;
      if (c == '?') {
        start_query();
      } else if (c == '#') {
        start_fragment();
      } else if (c != kEof) {
        url_.query_.reset();
        // A relative input that starts with a drive letter, such as "C|/x", replaces the base path
        // instead of resolving against it.
        if (!starts_with_windows_drive_letter(rest())) {
          shorten_path();
        } else {
          url_.path_segments_.clear();
        }
        reprocess_in(State::Path);
      }
    } else {
      reprocess_in(State::Path);
    }
    return Flow::Continue;
  }

  Step file_slash(int c) {
    if (c == '/' || c == '\\') {
      go_to(State::FileHost);
      return Flow::Continue;
    }
    if (base_ != nullptr && base_->scheme_ == "file") {
      url_.host_ = base_->host_;
      if (!starts_with_windows_drive_letter(rest()) && !base_->path_segments_.empty() &&
          is_normalized_windows_drive_letter(base_->path_segments_[0])) {
        url_.path_segments_.push_back(base_->path_segments_[0]);
      }
    }
    reprocess_in(State::Path);
    return Flow::Continue;
  }

  Step file_host(int c) {
    if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
      buffer_ += static_cast<char>(c);
      return Flow::Continue;
    }
    --pointer_;
    if (is_windows_drive_letter(buffer_)) {
      // "file://C:/x": the drive letter stays in the buffer as the first segment.
      go_to(State::Path);
    } else if (buffer_.empty()) {
      url_.host_ = std::string();
      go_to(State::PathStart);
    } else {
      Result<std::string> parsed = parse_buffer_as_host();
      if (!parsed) return parsed.error();
      url_.host_ = parsed.value() == "localhost" ? std::string() : std::move(parsed.value());
      buffer_.clear();
      go_to(State::PathStart);
    }
    return Flow::Continue;
  }

  Step path_start(int c) {
    if (special()) {
      go_to(State::Path);
      if (c != '/' && c != '\\') --pointer_;
    } else if (!override_ && c == '?') {
      start_query();
    } else if (!override_ && c == '#') {
      start_fragment();
    } else if (c != kEof) {
      go_to(State::Path);
      if (c != '/') --pointer_;
    } else if (override_ && !url_.host_) {
      url_.path_segments_.emplace_back();
    }
    return Flow::Continue;
  }

  Step path(int c) {
    const bool slash = is_slash(c);
    // Under an override, '?' and '#' do not end the path; they go to percent_encode_byte like any
    // other byte of the segment.
    if (c != kEof && !slash && (override_ || (c != '?' && c != '#'))) {
      percent_encode_byte(buffer_, static_cast<unsigned char>(c), EncodeSet::Path);
      return Flow::Continue;
    }
    auto& segments = url_.path_segments_;
    // A trailing ".." or "." adds an empty segment so the path ends with '/': "/a/b/.." becomes
    // "/a/" and "/a/." stays "/a/". Before a slash they add nothing, so "/a/b/../c" gives "/a/c".
    if (is_double_dot_segment(buffer_)) {
      shorten_path();
      if (!slash) segments.emplace_back();
    } else if (is_single_dot_segment(buffer_)) {
      if (!slash) segments.emplace_back();
    } else {
      // The first segment of a file path is normalised from "C|" to "C:".
      if (url_.scheme_ == "file" && segments.empty() && is_windows_drive_letter(buffer_)) {
        buffer_[1] = ':';
      }
      segments.push_back(std::move(buffer_));
    }
    buffer_.clear();
    if (c == '?') start_query();
    if (c == '#') start_fragment();
    return Flow::Continue;
  }

  Step opaque_path(int c) {
    if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c == ' ') {
      // A space that would end the path on serialisation is kept by encoding it.
      const int next = at(pointer_ + 1);
      url_.path_ += (next == '?' || next == '#') ? "%20" : " ";
    } else if (c != kEof) {
      percent_encode_byte(url_.path_, static_cast<unsigned char>(c), EncodeSet::C0Control);
    }
    return Flow::Continue;
  }

  Step query(int c) {
    // The query is collected raw and encoded once, at the end or at '#', and special schemes use
    // their own encode set. query_ was engaged by start_query or by the setter, so the dereference
    // always has a value.
    if (c == kEof || (!override_ && c == '#')) {
      *url_.query_ += percent_encode(buffer_, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
      buffer_.clear();
      if (c == '#') start_fragment();
    } else {
      buffer_ += static_cast<char>(c);
    }
    return Flow::Continue;
  }

  Step fragment(int c) {
    if (c != kEof) {
      // fragment_ was engaged by start_fragment before this state was entered.
      percent_encode_byte(*url_.fragment_, static_cast<unsigned char>(c), EncodeSet::Fragment);
    }
    return Flow::Continue;
  }

  const std::string input_;
  const std::ptrdiff_t size_;
  const Url* const base_;
  Url& url_;
  const std::optional<State> override_;
  State state_;
  // Signed because scheme() rewinds it to -1 and the authority state steps it back.
  std::ptrdiff_t pointer_ = 0;
  std::string buffer_;
  // Set by the first '@'; each later '@' prefixes "%40" to the buffered text.
  bool at_sign_seen_ = false;
  // True between '[' and ']', so colons there do not start a port.
  bool inside_brackets_ = false;
  // Stays set across '@'s, so only the first ':' of the userinfo splits username from password.
  bool password_token_seen_ = false;
};

}  // namespace url_detail

std::optional<std::string_view> Url::query() const {
  // An absent query returns nullopt while "?" alone gives an empty view, so callers can tell the
  // two apart.
  if (!query_) return std::nullopt;
  return std::string_view(*query_);
}

std::optional<std::string_view> Url::fragment() const {
  if (!fragment_) return std::nullopt;
  return std::string_view(*fragment_);
}

void Url::serialize() {
  // An opaque path is kept as parsed; otherwise path_ is rebuilt as '/' plus each segment, so
  // segments ["a","b"] give "/a/b".
  if (!opaque_path_) {
    path_.clear();
    for (const std::string& segment : path_segments_) {
      path_ += '/';
      path_ += segment;
    }
  }
  href_ = scheme_ + ':';
  if (host_) {
    href_ += "//";
    if (!username_.empty() || !password_.empty()) {
      href_ += username_;
      if (!password_.empty()) href_ += ':' + password_;
      href_ += '@';
    }
    href_ += *host_;
    if (port_) href_ += ':' + std::to_string(*port_);
  } else if (!opaque_path_ && path_segments_.size() > 1 && path_segments_[0].empty()) {
    // Without "/." a path starting with "//" would read back as a host.
    href_ += "/.";
  }
  href_ += path_;
  if (query_) href_ += '?' + *query_;
  if (fragment_) href_ += '#' + *fragment_;
}

Result<Url> parse_url(std::string_view input) { return url_detail::Parser::parse(input, nullptr); }

Result<Url> parse_url(std::string_view input, const Url& base) {
  return url_detail::Parser::parse(input, &base);
}

UrlParts read_url_parts(const Url& url) {
  UrlParts parts;
  parts.scheme = std::string(url.scheme());
  // Host, query and fragment are copied only when present, so an absent part stays apart from an
  // empty one.
  if (url.has_host()) parts.host = std::string(url.host());
  parts.port = url.port();
  parts.path = std::string(url.path());
  if (url.query()) parts.query = std::string(*url.query());
  if (url.fragment()) parts.fragment = std::string(*url.fragment());
  return parts;
}

void UrlEditor::set_path(std::string_view path) {
  // URLs with an opaque path ignore a new path.
  if (url_.opaque_path_) return;
  // Cleared first because the path states append to the existing segments.
  url_.path_segments_.clear();
  url_detail::Parser::edit(url_, path, url_detail::State::PathStart);
}

void UrlEditor::set_query(std::optional<std::string_view> query) {
  // Removing the query runs no parser, so serialize is called here to refresh href_.
  if (!query) {
    url_.query_.reset();
    url_.serialize();
    return;
  }
  // Engaged before the Query state, which appends to it; under the override, '#' stays part of the
  // query.
  url_.query_ = std::string();
  url_detail::Parser::edit(url_, *query, url_detail::State::Query);
}

Url edit_url(const Url& url, const std::function<void(UrlEditor&)>& edit) {
  // The edit works on a copy, so `url` is left unchanged; an empty function returns the copy as it
  // is.
  Url copy = url;
  if (edit) {
    UrlEditor editor(copy);
    edit(editor);
  }
  return copy;
}

// Schemes without a listed default, file among them, get nullopt, so their ports are never dropped
// as defaults.
std::optional<std::uint16_t> default_port_for_scheme(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

}  // namespace weft
