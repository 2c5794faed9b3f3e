/*
 * Turns the text of a .env file into entries, expands the references in their values and copies
 * the results into the process environment. parse moves a cursor over the text one binding at a
 * time; a failure is thrown inside the helpers and caught in parse's loop, so one bad line costs
 * that line and not the rest. resolve then works from first to last, so a reference can see just
 * the keys handled before it. load_dotenv chains these steps, while find_dotenv merely locates a
 * file and loads nothing.
 */
#include "base/dotenv.hpp"

#include "base/env.hpp"
#include "base/files.hpp"

#include <sys/stat.h>

#include <map>

namespace base::dotenv {

namespace {

// Python's str.isspace, for the code point at byte i: its length in bytes, or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
  // Returning 0 past the end is what stops the callers' loops that add up lengths.
  if (i >= s.size()) return 0;
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return (b >= 0x09 && b <= 0x0D) || (b >= 0x1C && b <= 0x20) ? 1 : 0;
  char32_t c;
  std::size_t len;
  // A sequence cut off by the end of the text fails the size test and counts as no white space.
  if (b >= 0xC2 && b <= 0xDF && i + 1 < s.size()) {
    // The bytes C2 A0 give (0x02 << 6) | 0x20 = 0xA0, the no-break space.
    c = ((b & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF && i + 2 < s.size()) {
    c = ((b & 0x0F) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3F) << 6) |
        (static_cast<unsigned char>(s[i + 2]) & 0x3F);
    len = 3;
  } else {
    return 0;
  }
  bool space = c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
               c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
  return space ? len : 0;
}

bool newline(char c) { return c == '\n' || c == '\r'; }

// Length of the code point at i (1 for a stray byte).
std::size_t char_len(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // Clamped, so that a truncated last character cannot carry an index past the end.
  return std::min(len, s.size() - i);
}

// Carries no detail, because parse reacts to each failure in the same way: it drops the rest of
// the line.
struct Unparsable {};

// A cursor over text it does not own, so the string must outlive it unchanged. Optional pieces put
// pos_ back when they are absent. A method that throws leaves pos_ at or before the offending
// character, which is where skip_rest_of_line picks up.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  bool has_next() const { return pos_ < s_.size(); }
  // The '\0' returned at the end looks like a real NUL byte in the text; at_end tells the two
  // apart.
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  bool at_end() const { return pos_ >= s_.size(); }

  // \s*
  void skip_space() {
    while (std::size_t n = space_at(s_, pos_)) pos_ += n;
  }
  // [^\S\r\n]*
  void skip_blank() {
    // Line ends are tested first because space_at counts them as white space too.
    while (pos_ < s_.size() && !newline(s_[pos_])) {
      std::size_t n = space_at(s_, pos_);
      if (!n) break;
      pos_ += n;
    }
  }
  // =[^\S\r\n]*
  void equal_sign() {
    ++pos_;
    skip_blank();
  }
  // (?:export[^\S\r\n]+)?
  void skip_export() {
    if (s_.substr(pos_, 6) != "export") return;
    std::size_t save = pos_;
    pos_ += 6;
    std::size_t before = pos_;
    skip_blank();
    // With no blank after it the word is part of the key: "export=1" defines a key named export.
    if (pos_ == before) pos_ = save;
  }
  // '([^']+)'  or  ([^=\#\s]+)
  std::string key() {
    if (peek() == '\'') {
      std::size_t close = s_.find('\'', pos_ + 1);
      // Rejects an unclosed quote and the empty name ''. The search for the closing quote does not
      // stop at a line end.
      if (close == s_.npos || close == pos_ + 1) throw Unparsable{};
      std::string k(s_.substr(pos_ + 1, close - pos_ - 1));
      pos_ = close + 1;
      return k;
    }
    std::size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] != '=' && s_[pos_] != '#' && !space_at(s_, pos_)) pos_ += char_len(s_, pos_);
    // A line such as "=x" ends here, since no character of a key was read.
    if (pos_ == start) throw Unparsable{};
    return std::string(s_.substr(start, pos_ - start));
  }
  // '((?:\\'|[^'])*)' with the quote q; returns the raw inner text.
  std::string quoted(char q) {
    std::size_t p = pos_ + 1;
    std::size_t last_pair = std::string_view::npos;  // the quote of the last \q consumed
    while (true) {
      // The scan runs to the end of the text, not of the line, so a quoted value may span lines.
      // On a throw pos_ is still at the opening quote: for A="x followed by a line B=1, just the
      // first line is lost.
      if (p >= s_.size()) {
        // The pattern backtracks to the last escaped quote and closes there.
        if (last_pair == std::string_view::npos) throw Unparsable{};
        p = last_pair;
        break;
      }
      if (s_[p] == '\\' && p + 1 < s_.size() && s_[p + 1] == q) {
        last_pair = p + 1;
        p += 2;
      } else if (s_[p] == q) {
        break;
      } else {
        ++p;
      }
    }
    std::string inner(s_.substr(pos_ + 1, p - pos_ - 1));
    pos_ = p + 1;
    return inner;
  }
  // ([^\r\n]*)
  std::string rest_of_line_text() {
    std::size_t start = pos_;
    while (pos_ < s_.size() && !newline(s_[pos_])) ++pos_;
    return std::string(s_.substr(start, pos_ - start));
  }
  // (?:[^\S\r\n]*#[^\r\n]*)?
  void skip_comment() {
    std::size_t save = pos_;
    skip_blank();
    if (peek() == '#' && !at_end()) {
      rest_of_line_text();
    } else {
      pos_ = save;
    }
  }
  // [^\S\r\n]*(?:\r\n|\n|\r|$)
  void end_of_line() {
    skip_blank();
    if (at_end()) return;
    if (s_[pos_] == '\r') {
      ++pos_;
      if (peek() == '\n' && !at_end()) ++pos_;
      return;
    }
    if (s_[pos_] == '\n') {
      ++pos_;
      return;
    }
    // Anything left over rejects the whole binding: A='x' y yields no entry, although the value
    // itself was read.
    throw Unparsable{};
  }
  // [^\r\n]*(?:\r|\n|\r\n)?
  void skip_rest_of_line() {
    rest_of_line_text();
    // Taking the line end as well lets parse's loop advance after each failure.
    if (!at_end() && newline(s_[pos_])) ++pos_;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

std::string decode_escapes(const std::string& v, bool double_quoted) {
  std::string out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) {
      char c = v[i + 1];
      char r = 0;
      switch (c) {
        case '\\': r = '\\'; break;
        case '\'': r = '\''; break;
        default:
          if (double_quoted) {
            switch (c) {
              case '"': r = '"'; break;
              case 'a': r = '\a'; break;
              case 'b': r = '\b'; break;
              case 'f': r = '\f'; break;
              case 'n': r = '\n'; break;
              case 'r': r = '\r'; break;
              case 't': r = '\t'; break;
              case 'v': r = '\v'; break;
              default: break;
            }
          }
      }
      // Zero means no known escape. The backslash is then copied as it stands and the next round
      // handles the character after it, so \q stays \q.
      if (r) {
        out += r;
        ++i;
        continue;
      }
    }
    out += v[i];
  }
  return out;
}

// An unquoted value loses an inline comment (white space then '#') and
// trailing white space.
std::string unquoted(std::string part) {
  for (std::size_t i = 0; i < part.size();) {
    std::size_t n = space_at(part, i);
    if (!n) {
      i += char_len(part, i);
      continue;
    }
    std::size_t j = i;
    while (std::size_t k = space_at(part, j)) j += k;
    // The '#' must follow white space: "a #b" becomes "a", but "a#b" stays whole. Since equal_sign
    // has already taken the blanks after '=', the line A= #b has the value "#b".
    if (j < part.size() && part[j] == '#') {
      part.resize(i);
      break;
    }
    i = j;
  }
  // rstrip with Python's white space.
  std::size_t end = 0;
  // Scans forwards because a white space character may take several bytes; end stays just behind
  // the last other character. For "a b " it ends at 3.
  for (std::size_t i = 0; i < part.size();) {
    std::size_t n = space_at(part, i);
    i += n ? n : char_len(part, i);
    if (!n) end = i;
  }
  part.resize(end);
  return part;
}

// Reads one binding, or returns nullopt for a comment line or when nothing but white space is
// left. parse takes nullopt as nothing to store and goes on while text remains.
std::optional<Entry> binding(Reader& r) {
  r.skip_space();
  if (!r.has_next()) return std::nullopt;
  r.skip_export();
  if (r.peek() == '#') {
    // A comment line: no key.
    r.skip_blank();
    r.skip_comment();
    r.end_of_line();
    return std::nullopt;
  }
  Entry e;
  e.key = r.key();
  r.skip_blank();
  // Without '=' the value stays nullopt, which load_dotenv passes over, whereas "A=" gives an
  // empty string that it does set.
  if (!r.at_end() && r.peek() == '=') {
    r.equal_sign();
    char c = r.at_end() ? '\0' : r.peek();
    if (c == '\'') {
      e.value = decode_escapes(r.quoted('\''), false);
    } else if (c == '"') {
      e.value = decode_escapes(r.quoted('"'), true);
    } else if (c == '\0' || c == '\n' || c == '\r') {
      e.value = "";
    } else {
      e.value = unquoted(r.rest_of_line_text());
    }
  }
  r.skip_comment();
  r.end_of_line();
  return e;
}

// ${NAME} or ${NAME:-default} at byte i: the end of the reference, the name
// and the default.
struct Reference {
  std::size_t end;
  std::string name;
  std::optional<std::string> fallback;
};

// For "${A:-b}" at 0, name_end is 3, the closing brace is at 6, the default is "b" and end is 7.
// Text that does not fit the form yields nullopt and stays literal in resolve.
std::optional<Reference> reference_at(std::string_view v, std::size_t i) {
  if (v.substr(i, 2) != "${") return std::nullopt;
  std::size_t p = i + 2;
  std::size_t name_end = v.find_first_of("}:", p);
  if (name_end == v.npos) return std::nullopt;
  Reference ref{0, std::string(v.substr(p, name_end - p)), std::nullopt};
  if (v[name_end] == '}') {
    ref.end = name_end + 1;
    return ref;
  }
  if (v.substr(name_end, 2) != ":-") return std::nullopt;
  // The first '}' closes the reference, so a default cannot itself hold a ${NAME}.
  std::size_t close = v.find('}', name_end + 2);
  if (close == v.npos) return std::nullopt;
  ref.fallback = std::string(v.substr(name_end + 2, close - name_end - 2));
  ref.end = close + 1;
  return ref;
}

}  // namespace

std::vector<Entry> parse(std::string_view text) {
  // Text mode reading turns \r\n and \r into \n before the grammar applies.
  std::string s;
  s.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      s += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      s += text[i];
    }
  }
  std::vector<Entry> out;
  Reader r(s);
  while (r.has_next()) {
    try {
      if (auto e = binding(r)) out.push_back(std::move(*e));
    } catch (const Unparsable&) {
      r.skip_rest_of_line();
    }
  }
  return out;
}

std::vector<Entry> resolve(const std::vector<Entry>& entries) {
  std::vector<Entry> out;
  std::map<std::string, std::size_t> index;  // key -> place in out
  for (const Entry& e : entries) {
    std::optional<std::string> result;
    // A key without a value keeps nullopt, and as a repeat it replaces the earlier value with
    // nullopt.
    if (e.value) {
      const std::string& v = *e.value;
      std::string expanded;
      std::size_t i = 0;
      while (i < v.size()) {
        std::size_t at = v.find("${", i);
        std::optional<Reference> ref;
        while (at != v.npos && !(ref = reference_at(v, at))) at = v.find("${", at + 1);
        if (!ref) break;
        expanded.append(v, i, at - i);
        // The process environment wins over the file's own earlier keys.
        if (auto from_env = env::get(ref->name)) {
          expanded += *from_env;
        } else if (auto it = index.find(ref->name); it != index.end()) {
          expanded += out[it->second].value.value_or("");
        } else {
          expanded += ref->fallback.value_or("");
        }
        // Continues behind the reference in the source value, so inserted text is not searched for
        // further references.
        i = ref->end;
      }
      expanded.append(v, i, std::string::npos);
      result = std::move(expanded);
    }
    if (auto it = index.find(e.key); it != index.end()) {
      // With A=1, B=${A}, A=2 the result is A=2, B=1: B was expanded before the repeat arrived.
      out[it->second].value = std::move(result);
    } else {
      index.emplace(e.key, out.size());
      out.push_back({e.key, std::move(result)});
    }
  }
  return out;
}

bool load_dotenv(const std::filesystem::path& path) {
  struct stat st {};
  // A path that is missing or of another kind returns false here; a file that exists but cannot be
  // opened makes read_file throw.
  if (::stat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) return false;
  std::vector<Entry> values = resolve(parse(files::read_file(path)));
  for (const Entry& e : values) {
    // A quoted key can hold what no environment variable name may ('=', NUL):
    // such a line is skipped like any other that cannot be used.
    bool usable = !e.key.empty() && e.key.find('=') == e.key.npos && e.key.find('\0') == e.key.npos &&
                  (!e.value || e.value->find('\0') == e.value->npos);
    if (!usable || !e.value || env::is_set(e.key)) continue;
    env::set(e.key, *e.value);
  }
  // True even when no variable was changed, for instance because all were already set.
  return !values.empty();
}

std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start_dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path dir = fs::absolute(start_dir, ec);
  if (ec || !fs::exists(dir, ec)) return std::nullopt;
  if (fs::is_regular_file(dir, ec)) dir = dir.parent_path();
  dir = dir.lexically_normal();
  // A trailing slash leaves an empty last part; dropping it keeps the first step upwards from
  // landing in the same folder.
  if (dir.has_filename() == false && dir != dir.root_path()) dir = dir.parent_path();
  while (true) {
    fs::path candidate = dir / ".env";
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) return candidate;
    if (dir == dir.root_path() || dir.parent_path() == dir) return std::nullopt;
    dir = dir.parent_path();
  }
}

}  // namespace base::dotenv
