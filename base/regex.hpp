#pragma once
// Regular expressions written in Python `re` syntax, with Python's results.
//
// Patterns are translated to an equivalent engine pattern once, at compile
// time, so that Python's escapes, group syntax, inline flags and character
// semantics (\d, \w, \s, \b in Unicode or ASCII form) hold exactly. Texts are
// UTF-8; positions are reported in code points as Python indexes a str, and
// also in bytes for slicing the UTF-8 text directly.
//
// A lone surrogate in a subject (its three-byte form) and bytes that are not
// UTF-8 count as code points but match no pattern item, not even `.`. Inside
// a bounded repeat ({m,n}) an iteration that matched nothing may be followed
// by another one, where Python stops repeating; group values can then differ.
// Repeat bounds above 65535 are refused.
//
// A Regex is immutable after construction and safe to share between threads.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

namespace regex_detail {
struct Compiled;
}

// re.error: the message, the pattern and, when known, the code-point position
// in the pattern. what() reads as str(err) does in Python.
class RegexError : public std::runtime_error {
 public:
  RegexError(std::string msg, std::string pattern, std::optional<std::size_t> pos);
  const std::string& msg() const { return msg_; }
  const std::string& pattern() const { return pattern_; }
  std::optional<std::size_t> pos() const { return pos_; }

 private:
  std::string msg_;
  std::string pattern_;
  std::optional<std::size_t> pos_;
};

class Regex;

// A successful match. It refers to the subject text it was found in: the text
// must outlive the Match (as with std::match_results).
class Match {
 public:
  // Number of capturing groups of the pattern (group 0 not counted).
  int group_count() const;
  bool matched(int group) const;
  bool matched(std::string_view name) const;
  // Text of a group; empty when the group did not take part in the match.
  // Throws std::out_of_range for a group that does not exist ("no such group").
  std::string_view group(int group = 0) const;
  std::string_view group(std::string_view name) const;
  // Python's None for a group that did not take part.
  std::optional<std::string_view> group_if(int group) const;
  std::optional<std::string_view> group_if(std::string_view name) const;
  // m.groups(): groups 1..n.
  std::vector<std::optional<std::string_view>> groups() const;
  // m.groupdict(), in the order the names were defined.
  std::vector<std::pair<std::string, std::optional<std::string_view>>> groupdict() const;

  // m.start()/end()/span() in code points; -1 for a group that did not take part.
  long start(int group = 0) const;
  long end(int group = 0) const;
  std::pair<long, long> span(int group = 0) const { return {start(group), end(group)}; }
  long start(std::string_view name) const;
  long end(std::string_view name) const;
  // Byte offsets into the subject; std::string_view::npos when not matched.
  std::size_t byte_start(int group = 0) const;
  std::size_t byte_end(int group = 0) const;

  // m.lastindex / m.lastgroup.
  std::optional<int> lastindex() const;
  std::optional<std::string> lastgroup() const;

  // m.expand(template): backslash escapes and group references as in sub().
  std::string expand(std::string_view templ) const;

  std::string_view subject() const { return subject_; }

 private:
  friend class Regex;
  Match(std::shared_ptr<const regex_detail::Compiled> pattern, std::string_view subject, std::vector<std::size_t> offsets,
        std::size_t anchor_byte, long anchor_cp, int lastindex);
  int index_of(std::string_view name) const;
  void check(int group) const;
  long to_cp(std::size_t byte) const;

  std::shared_ptr<const regex_detail::Compiled> pattern_;
  std::string_view subject_;
  std::vector<std::size_t> offsets_;  // 2 per group, npos when unset
  // A known (byte, code point) pair that makes code-point offsets cheap to derive.
  std::size_t anchor_byte_ = 0;
  long anchor_cp_ = 0;
  int lastindex_ = 0;  // 0: none reported by the engine
};

class Regex {
 public:
  // Python's flag values, so they combine as re.I | re.M do.
  enum Flag : unsigned {
    NOFLAG = 0,
    IGNORECASE = 2,
    MULTILINE = 8,
    DOTALL = 16,
    UNICODE = 32,
    VERBOSE = 64,
    ASCII = 256,
  };

  // re.compile(pattern, flags). Throws RegexError for an invalid pattern.
  explicit Regex(std::string_view pattern, unsigned flags = NOFLAG);

  const std::string& pattern() const;
  unsigned flags() const;  // the flags given, plus the global inline flags
  int group_count() const;  // pattern.groups
  // pattern.groupindex, in definition order.
  const std::vector<std::pair<std::string, int>>& groupindex() const;

  std::optional<Match> search(std::string_view s) const;
  std::optional<Match> match(std::string_view s) const;      // anchored at the start
  std::optional<Match> fullmatch(std::string_view s) const;  // must span the whole text
  bool contains(std::string_view s) const { return search(s).has_value(); }

  // findall: each item is one Python result item as its list of texts: the
  // whole match (no groups), the group's text (one group), or the tuple of
  // all groups; unmatched groups give "".
  std::vector<std::vector<std::string>> findall(std::string_view s) const;
  // findall for a pattern with at most one group (Python's list of str).
  // Throws std::logic_error for a pattern with more groups.
  std::vector<std::string> findall_strings(std::string_view s) const;
  std::vector<Match> finditer(std::string_view s) const;
  // Calls fn for each match in order; stops early when fn returns false.
  void for_each(std::string_view s, const std::function<bool(const Match&)>& fn) const;

  // sub / subn with a replacement template (\1, \g<1>, \g<name>, \n ...).
  // count 0 replaces all. Template errors throw RegexError.
  std::string sub(std::string_view repl, std::string_view s, int count = 0) const;
  std::pair<std::string, int> subn(std::string_view repl, std::string_view s, int count = 0) const;
  using Replacer = std::function<std::string(const Match&)>;
  std::string sub(const Replacer& repl, std::string_view s, int count = 0) const;
  std::pair<std::string, int> subn(const Replacer& repl, std::string_view s, int count = 0) const;

  // split with capturing groups included (nullopt for an unmatched group);
  // maxsplit 0 splits everywhere.
  std::vector<std::optional<std::string>> split(std::string_view s, int maxsplit = 0) const;

  // re.escape.
  static std::string escape(std::string_view s);

 private:
  bool raw(int mode, std::string_view s, std::size_t start, bool not_empty_at_start, std::vector<std::size_t>& offsets,
           int& lastindex) const;
  std::optional<Match> run(int mode, std::string_view s) const;
  template <class Fn>
  void scan_raw(std::string_view s, int limit, Fn&& fn) const;
  template <class Fn>
  void scan(std::string_view s, int limit, Fn&& fn) const;
  std::shared_ptr<const regex_detail::Compiled> impl_;
};

// A process-wide cache of compiled patterns for patterns built at run time
// (thread-safe). Static patterns are better compiled once by their caller.
std::shared_ptr<const Regex> cached_regex(std::string_view pattern, unsigned flags = Regex::NOFLAG);

}  // namespace base
