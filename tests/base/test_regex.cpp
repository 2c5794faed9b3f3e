// Python's `re` is the reference: every case runs here and in CPython, and
// the two answers must be the same.

#include "base/regex.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using nlohmann::json;
using base::Regex;
using base::RegexError;

// The bits go to Python's re.compile as a bare number, so each constant must have the value Python
// gives the flag of that meaning.
constexpr unsigned I = Regex::IGNORECASE, M = Regex::MULTILINE, S = Regex::DOTALL, X = Regex::VERBOSE,
                   A = Regex::ASCII;

// One row of the table, run both by the script and by run_here. Fields an op does not use keep
// their defaults. The expand op reads repl too, and a count of 0 means no limit, as in Python.
struct Case {
  std::string op;  // search match fullmatch findall finditer sub subn subcall split escape compile
  std::string pattern;
  unsigned flags = 0;
  std::string subject;
  std::string repl;  // sub/subn template
  int count = 0;     // sub count, split maxsplit
};

// Used only in failure messages; repl and count are left out, so rows that differ only there read
// the same.
std::string describe(const Case& c) {
  return c.op + " /" + c.pattern + "/" + std::to_string(c.flags) + " on \"" + c.subject + "\"";
}

// Reads the cases from its first argument and writes one result for each to its second, in the
// same order, so that a row's index finds its answer. Offsets are given in code points and, by
// encoding the text before them, in UTF-8 bytes. A single findall string is wrapped in a list to
// give every row the same shape. The exceptions caught become error objects; any other ends the
// script with a failure.
const char* kOracle = R"PY(
import json, re, sys, warnings
warnings.simplefilter("ignore")
cases = json.load(open(sys.argv[1], encoding="utf-8"))
def mdict(m, s):
    if m is None:
        return None
    n = m.re.groups
    return {
        "spans": [list(m.span(i)) for i in range(n + 1)],
        "bytes": [[len(s[:m.start(i)].encode()) if m.start(i) >= 0 else -1,
                   len(s[:m.end(i)].encode()) if m.end(i) >= 0 else -1] for i in range(n + 1)],
        "groups": [m.group(i) for i in range(n + 1)],
        "groupdict": m.groupdict(),
        "lastindex": m.lastindex,
        "lastgroup": m.lastgroup,
    }
out = []
for c in cases:
    op, p, f, s = c["op"], c["pattern"], c["flags"], c["subject"]
    try:
        if op == "escape":
            out.append(re.escape(s)); continue
        r = re.compile(p, f)
        if op == "compile": res = {"groups": r.groups, "groupindex": list(r.groupindex.items()), "flags": r.flags}
        elif op == "search": res = mdict(r.search(s), s)
        elif op == "match": res = mdict(r.match(s), s)
        elif op == "fullmatch": res = mdict(r.fullmatch(s), s)
        elif op == "findall":
            res = [list(x) if isinstance(x, tuple) else [x] for x in r.findall(s)]
        elif op == "finditer": res = [mdict(m, s) for m in r.finditer(s)]
        elif op == "sub": res = r.sub(c["repl"], s, count=c["count"])
        elif op == "subn": res = list(r.subn(c["repl"], s, count=c["count"]))
        elif op == "subcall": res = r.sub(lambda m: "<%d:%s>" % (m.start(), m.group(0)), s, count=c["count"])
        elif op == "split": res = r.split(s, maxsplit=c["count"])
        elif op == "expand":
            m = r.search(s); res = m.expand(c["repl"]) if m else None
        out.append(res)
    except re.error as e:
        out.append({"error": e.msg, "pos": e.pos, "str": str(e)})
    except IndexError as e:
        out.append({"error": e.args[0], "pos": None, "str": e.args[0]})
    except (ValueError, OverflowError) as e:
        out.append({"error": str(e), "pos": None, "str": str(e)})
json.dump(out, open(sys.argv[2], "w", encoding="utf-8"))
)PY";

// Sends all cases through one Python process. The process id in the directory name keeps test
// programs running at the same time apart.
json run_oracle(const std::vector<Case>& cases) {
  auto dir = std::filesystem::temp_directory_path() / ("regex_oracle_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  json in = json::array();
  for (auto& c : cases)
    in.push_back({{"op", c.op}, {"pattern", c.pattern}, {"flags", c.flags}, {"subject", c.subject},
                  {"repl", c.repl}, {"count", c.count}});
  // Both output streams are temporaries, so each file is flushed and closed at the end of its
  // statement, before Python is started.
  std::ofstream(dir / "oracle.py") << kOracle;
  std::ofstream(dir / "in.json") << in.dump();
  std::string cmd = std::string(RUVO_TEST_PYTHON) + " " + (dir / "oracle.py").string() + " " +
                    (dir / "in.json").string() + " " + (dir / "out.json").string();
  int rc = std::system(cmd.c_str());
  json out;
  // The answer is read only after success, and the directory is removed before the throw, so a
  // failed run leaves no files behind.
  if (rc == 0) std::ifstream(dir / "out.json") >> out;
  std::filesystem::remove_all(dir);
  if (rc != 0) throw std::runtime_error("the Python oracle failed: " + cmd);
  return out;
}

// An unset group becomes null, Python's None, which keeps it distinct from a group that matched
// the empty string.
json opt(std::optional<std::string_view> v) { return v ? json(std::string(*v)) : json(nullptr); }

// Builds the same object as mdict in the script, and a key changed in one must change in the
// other. Group 0 is the whole match, so the loop runs up to and including group_count.
json match_json(const std::optional<base::Match>& m) {
  if (!m) return nullptr;
  json spans = json::array(), bytes = json::array(), groups = json::array(), gd = json::object();
  for (int i = 0; i <= m->group_count(); ++i) {
    // These values are passed on as they are, so a row agrees only if start and end give -1 for an
    // unset group. The byte offsets below get their -1 here instead.
    spans.push_back({m->start(i), m->end(i)});
    bool set = m->matched(i);
    bytes.push_back({set ? static_cast<long>(m->byte_start(i)) : -1L, set ? static_cast<long>(m->byte_end(i)) : -1L});
    groups.push_back(opt(m->group_if(i)));
  }
  // JSON objects compare without regard to key order, so the order of the names is not checked
  // here. The compile op does check it, through a list of pairs.
  for (auto& [name, v] : m->groupdict()) gd[name] = opt(v);
  auto li = m->lastindex();
  auto lg = m->lastgroup();
  return {{"spans", spans}, {"bytes", bytes}, {"groups", groups}, {"groupdict", gd},
          {"lastindex", li ? json(*li) : json(nullptr)}, {"lastgroup", lg ? json(*lg) : json(nullptr)}};
}

// Mirrors the op chain of the script and must return the same shapes. An op added to only one of
// them makes its rows differ. RegexError is the one exception turned into an answer; anything else
// fails the test.
json run_here(const Case& c) {
  try {
    if (c.op == "escape") return Regex::escape(c.subject);
    Regex r(c.pattern, c.flags);
    if (c.op == "compile") {
      json gi = json::array();
      for (auto& [n, g] : r.groupindex()) gi.push_back({n, g});
      return {{"groups", r.group_count()}, {"groupindex", gi}, {"flags", r.flags()}};
    }
    if (c.op == "search") return match_json(r.search(c.subject));
    if (c.op == "match") return match_json(r.match(c.subject));
    if (c.op == "fullmatch") return match_json(r.fullmatch(c.subject));
    // The result must be a list for each match even when there is one group or none, to agree with
    // the wrapping in the script.
    if (c.op == "findall") return r.findall(c.subject);
    if (c.op == "finditer") {
      json out = json::array();
      for (auto& m : r.finditer(c.subject)) out.push_back(match_json(m));
      return out;
    }
    if (c.op == "sub") return r.sub(c.repl, c.subject, c.count);
    if (c.op == "subn") {
      auto [s, n] = r.subn(c.repl, c.subject, c.count);
      // A string followed by a number forms a JSON array, which is what the script makes of
      // Python's tuple.
      return {s, n};
    }
    if (c.op == "subcall")
      return r.sub(
          [](const base::Match& m) { return "<" + std::to_string(m.start()) + ":" + std::string(m.group()) + ">"; },
          c.subject, c.count);
    if (c.op == "split") {
      json out = json::array();
      // Captured separators are part of the result, and those that took no part are null:
      // splitting a,b;c on (,)|(;) gives a, comma, null, b, null, semicolon, c.
      for (auto& part : r.split(c.subject, c.count)) out.push_back(part ? json(*part) : json(nullptr));
      return out;
    }
    if (c.op == "expand") {
      auto m = r.search(c.subject);
      return m ? json(m->expand(c.repl)) : json(nullptr);
    }
  } catch (const RegexError& e) {
    // The message, the position and the full text are all compared, so wording counts. Python
    // raises IndexError for an unknown group name in a template, which the script reports without
    // a position, and the error here must lack one too.
    return {{"error", e.msg()}, {"pos", e.pos() ? json(*e.pos()) : json(nullptr)}, {"str", e.what()}};
  }
  return "unknown op";
}

// --- the case table -------------------------------------------------------

std::vector<Case> all_cases() {
  // Returns the whole table in a fixed order. It is called once for the rows and once for their
  // number, so it must give the same result each time.
  std::vector<Case> v;
  auto add = [&](std::string op, std::string p, unsigned f, std::string s, std::string repl = "", int count = 0) {
    v.push_back({std::move(op), std::move(p), f, std::move(s), std::move(repl), count});
  };
  // Matching, groups and positions (code points, bytes) on mixed scripts.
  for (const char* s : {"hello world", "café déjà vu", "日本語テキスト 123", "emoji 😀 here 👍🏽!", "", "a\nb\n"}) {
    add("search", R"(\w+)", 0, s);
    add("search", R"((\w)(\w)?)", 0, s);
    add("search", R"((?P<first>\S+)\s+(?P<second>\S+))", 0, s);
    add("finditer", R"(\w+)", 0, s);
    add("finditer", R"(\b)", 0, s);
    add("finditer", R"(\B)", 0, s);
    add("findall", R"(\d)", 0, s);
    add("findall", R"(\s)", 0, s);
    add("findall", R"(.)", S, s);
    add("split", R"(\s+)", 0, s);
    add("split", R"((\W))", 0, s);
    add("findall", R"(\w)", A, s);
    add("findall", R"(\b\w)", A, s);
    add("findall", R"((?a:\w+)|(\d))", 0, s);
    add("findall", R"([^\W\d])", 0, s);
    add("findall", R"([\S])", 0, s);
    add("findall", R"([^\S\n])", 0, s);
    add("finditer", R"(^|$)", M, s);
    add("finditer", R"(^|$)", 0, s);
    add("finditer", R"(\A|\Z)", 0, s);
    add("subcall", R"(x*)", 0, s);
  }
  add("findall", R"(\d+)", 0, "٣٤ and ๓ and ²");  // Unicode decimal digits, not superscripts
  // Python's Unicode whitespace includes \x1c, \x1f, U+00A0 and U+2003 but neither U+180E nor
  // U+200B. With A, in the next row, only the space and the tab remain.
  add("findall", R"(\s)", 0, "a\x1c\x1f\u00a0\u2003\u180e\u200bz");
  add("findall", R"(\s)", A, "a\x1c\u00a0 \tz");
  // Letters, digits and other numeric characters such as Ⅻ and ½ are word characters, but a
  // combining accent is not, so the last word found is a bare x.
  add("findall", R"(\w+)", 0, "naïve_ŝ Ⅻ ½ x\u0301");
  // A dollar sign also holds just before a final newline, while \Z holds only at the very end.
  // This row matches at 0 to 2 and the next one finds nothing.
  add("search", R"(^ab$)", 0, "ab\n");
  add("search", R"(^ab\Z)", 0, "ab\n");
  add("search", R"(a.c)", 0, "a\nc");
  add("search", R"(a.c)", S, "a\nc");
  add("search", R"((?s)a.c)", 0, "a\nc");
  add("search", R"((?s:a.)c|x)", 0, "a\nc");
  add("findall", R"(^\w)", M, "one\ntwo\n\nthree");
  add("findall", R"((?m)\w$)", 0, "one\ntwo\n");
  add("match", R"(b)", 0, "ab");
  add("match", R"(a|ab)", 0, "abc");
  // fullmatch must try the second alternative, although match on the row above is content with the
  // first. In the next row the dollar sign holds before the newline, but the newline is left over,
  // so there is no full match.
  add("fullmatch", R"(a|ab)", 0, "ab");
  add("fullmatch", R"(a$)", 0, "a\n");
  add("fullmatch", R"((\w+)\[(\d+)\])", 0, "items[12]");
  add("fullmatch", R"(\w+)", 0, "héllo wörld");
  // Case-insensitive matching, Unicode and ASCII.
  for (const char* s : {"Straße STRASSE", "ÉCOLE école", "KELVIN \u212a k", "İstanbul ıi I", "ΣΊΣΥΦΟΣ σίσυφος ς",
                        "ſtop STOP"}) {
    add("findall", R"(\w+)", I, s);
    add("findall", R"(é|k|s|i|σ)", I, s);
    add("findall", R"([a-z]+)", I, s);
    // Without A, k also matches the Kelvin sign and s the long s. With A, case is ignored for
    // ASCII letters only, and É no longer equals é.
    add("findall", R"(k|s|é)", I | A, s);
    add("findall", R"([kse]|[^\W\d_a-z])", I | A, s);
    // The range from R to c covers the end of the capitals, the punctuation between the cases and
    // a to c. Ignoring case adds their counterparts, such as r and A.
    add("findall", R"([R-c]+|[^a-zé ])", I | A, s);
    add("findall", R"((?i)stop|école)", 0, s);
    add("findall", R"((?i:É)cole)", 0, s);
  }
  // Quantifiers, including Python's {,n} and possessive forms.
  add("findall", R"(a{,2})", 0, "aaaaa");
  add("findall", R"(a{2,})", 0, "a aa aaa");
  // Braces that form no valid count are literal text, as here and in the next row, whereas {,} is
  // a count without limits and means the same as a star.
  add("findall", R"(a{})", 0, "a{}");
  add("findall", R"(a{1,x})", 0, "a{1,x}");
  add("findall", R"(x{,})", 0, "xxx");
  // A possessive star takes all three letters and gives none back, so the final a has nothing to
  // match and the answer is null.
  add("search", R"(a*+a)", 0, "aaa");
  add("findall", R"((?<=b)|([ab])*+\n)", 0, "1bcb ");
  add("split", R"((\A)*+)", 0, "éx");
  add("findall", R"((\b[^\d\s])*+(?(1)a|b))", M, "_bbé😀 é");
  add("search", R"((?>a+)b)", 0, "aaab");
  add("findall", R"(<.+?>)", 0, "<a><b>");
  add("findall", R"((?:a+)*?)", 0, "ba");
  add("findall", R"((?:é{,2}){,2}x)", 0, "éééx");
  add("findall", R"((?:\s*,\s*\d+)+)", 0, "1 , 2,3 x");
  add("findall", R"(\d{1,3}?)", 0, "12345");
  // Escapes.
  add("findall", R"(\x41\u00e9\U0001F600\101\0\n\t\\)", 0, "A\u00e9\U0001F600A\0\n\t\\");
  add("findall", R"([\x41-\x43\]\-])", 0, "ABCD]-");
  add("findall", R"([\b]|\v|\a)", 0, "\b\v\a");
  // A character name may be written in any case and may also serve as the end of a range inside a
  // set.
  add("findall", R"(\N{EM DASH}|[\N{latin small letter a}-c]+|\N{GRINNING FACE})", 0, "a—bc😀d");
  add("findall", R"([.*+?^$|(){}])", 0, "a.b*c+d?e^f$g|h(i)j{k}");
  add("findall", R"([]a])", 0, "]a[");
  add("findall", R"([^]a])", 0, "]a[b");
  // Python has no POSIX classes. This is a set of the characters [ : a l p h followed by a literal
  // ], so nothing is found in this subject.
  add("findall", R"([[:alpha:]])", 0, "a:[");
  add("findall", R"([a-])", 0, "a-b");
  // Groups: named, backreferences, conditionals, look-around.
  add("search", R"((?P<q>['"]).*?(?P=q))", 0, R"(say "hi" 'there')");
  add("search", R"((a)|(b))", 0, "b");
  add("search", R"((a)(?:(b)|c))", 0, "ac");
  // lastindex is the group that closed last, which is the outer group 1 here and not the inner
  // group 2.
  add("search", R"(((a)b))", 0, "ab");
  add("search", R"((a)(b)?)", 0, "ac");
  add("search", R"((?P<outer>(?=([a-c])+)))", 0, "bb_");
  add("search", R"(((?=(.))| ))", 0, "_a");
  add("search", R"((?=(a))(a)(?<=(a)))", 0, "a");
  // A group keeps its text from an earlier round of the loop: after ab, group 1 still holds a
  // although the last round took the other branch.
  add("search", R"((?:(a)|b)+)", 0, "ab");
  add("search", R"((?:(a)|(b))+)", 0, "ba");
  add("search", R"((<)?\w+(?(1)>|$))", 0, "<user>");
  // Group 1 is unset without the opening bracket, so the condition asks for the end of the text
  // instead of a closing bracket.
  add("search", R"((<)?\w+(?(1)>|$))", 0, "user");
  add("search", R"((?P<a>x)?y(?(a)z))", 0, "yz");
  add("findall", R"((?<=\$)\d+)", 0, "cost $42 or 17");
  add("findall", R"((?<!\w)cat(?!\w))", 0, "cat concat cat.");
  add("findall", R"((?<=ab|cd)x)", 0, "abx cdx");
  add("search", R"((\w)\1)", 0, "hello");
  add("search", R"((?i)(\w)\1)", 0, "aA");
  add("search", R"((?#comment)a)", 0, "a");
  add("findall", R"(\{\{\s*([^}]+?)\s*\}\})", 0, "Hi {{ name }} and {{other}}, {{ }}");
  add("findall", R"(\{\{(.+?)\}\}|\$\{(.+?)\})", 0, "a {{x}} b ${y} c {{z}}");
  add("search", R"(^@([a-zA-Z0-9_-]+):(.+)$)", S, "@tag:line1\nline2");
  add("findall", R"(rgba?\s*\(\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})(?:\s*,\s*[0-9.]+)?\s*\))", I,
      "RGBA(1, 2,3, 0.5) rgb(10,20,30)");
  add("compile", R"((?P<a>x)(y)(?P<b>z))", 0, "");
  // Inline flags show up in the reported flags along with the Unicode flag that Python sets for
  // text patterns: 2 + 8 + 16 + 64 + 32 = 122.
  add("compile", R"((?imsx)a)", 0, "");
  add("compile", R"((?a)\w)", I, "");
  add("compile", R"((?u)\w)", 0, "");
  // Verbose patterns.
  add("search", "a b # comment\n c [ ]", X, "abc ");
  add("search", "(?x) a \\  b", 0, "a b");
  // Spaces are ignored only inside the group. The pattern means ab, a space, c, a space, d, so it
  // does not match this subject.
  add("search", "(?x: a b ) c d", 0, "abc d");
  add("search", "a\\#b # c", X, "a#b");
  // Empty matches in sub, split and findall.
  add("sub", R"(x*)", 0, "abxd", "-");
  add("sub", R"(x*)", 0, "abxd", "-", 2);
  add("subn", R"(\b)", 0, "ab cd", "|");
  add("subn", R"(a|)", 0, "baac", "[\\g<0>]");
  // Empty matches split as well, including those at both ends: the pieces are empty, a, empty, b,
  // c, empty.
  add("split", R"(x*)", 0, "axbc");
  add("split", R"(\b)", 0, "ab cd");
  add("split", R"(,)", 0, "a,b,,c,", "", 2);
  add("split", R"((,)|(;))", 0, "a,b;c");
  add("split", R"(^$)", M, "a\n\nb\n");
  add("split", R"(x)", 0, "");
  // After an empty match, a non-empty one may still start at the same place, so aa yields five
  // results: empty, a, empty, a, empty.
  add("findall", R"(|a)", 0, "aa");
  add("findall", R"(a?)", 0, "baab");
  add("findall", R"(\s*)", 0, "a  b");
  // Replacement templates.
  add("sub", R"((\w+)@(\w+))", 0, "joe@host x@y", R"(\2 at \1)");
  add("sub", R"((?P<user>\w+)@(?P<host>\w+))", 0, "joe@host", R"(\g<host>/\g<user>/\g<0>/\g<1>)");
  add("sub", R"((a)|b)", 0, "ab", R"([\1])");
  // An unknown escape of a letter is an error, so \x makes this whole row an error, while \& alone
  // would stay as written.
  add("sub", R"(a)", 0, "a", R"(\n\t\\\&\x)");
  add("sub", R"(a)", 0, "a", R"(\101\0\07)");
  // Two digits name a group when the first is not zero, so \11 is group 11 and not an octal
  // escape. The result is kja.
  add("sub", R"((a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k))", 0, "abcdefghijk", R"(\11\10\1)");
  add("sub", R"(é)", 0, "café é", "e");
  add("sub", R"(\s+)", 0, "  lots   of\tspace  ", " ", 0);
  add("subcall", R"(\w+)", 0, "añb 😀 cd");
  add("expand", R"((?P<k>\w+)=(?P<v>\w*))", 0, "key=", R"(\g<v>|\g<k>)");
  // The template is checked before searching, so a bad group number is reported even though the
  // subject has no match.
  add("sub", R"(a)", 0, "xyz", R"(\9)");
  add("sub", R"(a)", 0, "a", R"(\g<name>)");
  add("sub", R"(a)", 0, "a", R"(\g<1a>)");
  add("sub", R"(a)", 0, "a", R"(\q)");
  add("sub", R"(a)", 0, "a", R"(\g)");
  add("sub", R"(a)", 0, "a", "x\\");
  // re.escape.
  for (const char* s : {"a.b*c", "100% (sure)? [yes] {no} ~#&", "tab\tnew\nline\r\v\f", "é 😀 -", "_-"})
    add("escape", "", 0, s);
  // Invalid patterns: same message and position as Python.
  for (const char* p : {"(", "a)", "*a", "a**", "a{2,1}", "[a", "[z-a]", R"([\d-z])", R"(\q)", R"(\x4)",
                        R"(\u12)", R"(\1)", R"((a)\2)", R"((a\1))", "(?P<1>a)", "(?P<a>x)(?P<a>y)", "(?P=b)",
                        "(?P<a", "(?<n>x)", "(?Z)", "a(?i)", "(?i", "(?-a:x)", "(?i-i:x)", "(?<=a+)b",
                        "(?<=a|bc)x", "\\", "a|*", "^*", "(?(2)a|b)", "(?(x)a)", "(?P>a)", R"(\777)", "a{,2",
                        "x\n(", "(?P)", R"([\A])", "(?#x", R"(\N)", R"(\N{)", R"(\N{})", R"(\N{NO SUCH NAME})", R"([\N{NO SUCH}])"}) {
    add("compile", p, 0, "");
  }
  // Python raises ValueError for this pair of flags, not its regex error, so the expected answer
  // has no position.
  add("compile", "a", A | Regex::UNICODE, "");
  return v;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> c = all_cases();
  return c;
}

// Python runs once per process, when the first test asks. If that run throws, the static stays
// uninitialised and the next test tries again.
const json& oracle() {
  static const json o = run_oracle(cases());
  return o;
}

class RegexLikePython : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RegexLikePython, SameAnswerAsCPython) {
  const Case& c = cases()[GetParam()];
  // Comes before the lookup because indexing a constant JSON array past its end is undefined
  // behaviour.
  ASSERT_EQ(oracle().size(), cases().size());
  const json& want = oracle()[GetParam()];
  json got = run_here(c);
  EXPECT_EQ(got, want) << describe(c) << "\n  here:   " << got.dump() << "\n  python: " << want.dump();
}

// Each row becomes a test named by its index, so a row inserted in the middle renumbers those
// after it. Only the table is built here; Python is not started until a test body runs.
INSTANTIATE_TEST_SUITE_P(Table, RegexLikePython, ::testing::Range<std::size_t>(0, all_cases().size()));

// One string per match cannot hold two groups, so that is refused. With one group the result is
// the group's text, 1 and 2, not the whole match x1 and x2.
TEST(Regex, FindallStringsRefusesTuples) {
  Regex two(R"((a)(b))");
  EXPECT_THROW(two.findall_strings("ab"), std::logic_error);
  Regex one(R"(x(\d))");
  EXPECT_EQ(one.findall_strings("x1 x2"), (std::vector<std::string>{"1", "2"}));
}

TEST(Regex, MatchOutlivesItsRegex) {
  std::string subject = "key=value";
  std::optional<base::Match> m;
  {
    // The pattern is destroyed at the end of this block, yet the match must still resolve group
    // names and numbers. The subject is declared outside because the test makes no claim that a
    // match keeps it alive.
    Regex r(R"((?P<k>\w+)=(?P<v>\w+))");
    m = r.search(subject);
  }
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group("v"), "value");
  EXPECT_THROW(m->group(3), std::out_of_range);
  EXPECT_THROW(m->group("nope"), std::out_of_range);
}

TEST(Regex, ForEachStopsWhenAsked) {
  Regex r(R"(\d)");
  std::vector<std::string> seen;
  r.for_each("1 2 3 4", [&](const base::Match& m) {
    seen.emplace_back(m.group());
    // Returning false ends the iteration. The second match makes the size 2, so 3 and 4 are never
    // visited.
    return seen.size() < 2;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2"}));
}

TEST(Regex, CacheIsSharedAcrossThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  // The vector has its full size before the threads start and each thread writes only its own
  // slot, so no lock is needed. It is read after the joins.
  std::vector<std::shared_ptr<const Regex>> first(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &wrong, &first] {
      for (int i = 0; i < 200; ++i) {
        // The 200 rounds share 20 patterns: round 37 asks for item17-(\d+) and must read 37 out of
        // ITEM17-37. The capitals match only if the flags reach the cached pattern.
        std::string p = "item" + std::to_string(i % 20) + R"(-(\d+))";
        auto r = base::cached_regex(p, Regex::IGNORECASE);
        auto m = r->search("ITEM" + std::to_string(i % 20) + "-" + std::to_string(i));
        if (!m || m->group(1) != std::to_string(i)) ++wrong;
        if (i == 0) first[t] = r;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  // Comparing shared pointers compares addresses, so all threads must have received the same
  // object and the cache must still hold it.
  for (auto& r : first) EXPECT_EQ(r, base::cached_regex(R"(item0-(\d+))", Regex::IGNORECASE));
  EXPECT_THROW(base::cached_regex("(", 0), RegexError);
}

TEST(Regex, LoneSurrogatesAndStrayBytesInTheSubject) {
  // A lone surrogate (its three-byte form) is one code point that no word
  // pattern matches, as in Python: 'ab\ud800cd é' gives ab (0, 2), cd (3, 5), é (6, 7).
  Regex word(R"(\w+)");
  // The literal is split so that the c of cd is not read as another hex digit of the escape.
  std::string s = "ab\xed\xa0\x80" "cd \xc3\xa9";
  std::vector<std::pair<long, long>> spans;
  for (auto& m : word.finditer(s)) spans.emplace_back(m.start(), m.end());
  EXPECT_EQ(spans, (std::vector<std::pair<long, long>>{{0, 2}, {3, 5}, {6, 7}}));
  // A stray byte does not stop the search either.
  auto m = Regex("c").search("\xff\xfe" "abc");
  ASSERT_TRUE(m);
  // Two stray bytes, a and b come first, so c is at byte 4.
  EXPECT_EQ(m->byte_start(), 4u);
}

TEST(Regex, LongTextStaysLinear) {
  // Many matches over a long text: positions are derived incrementally.
  std::string text;
  // Each piece is three code points but four bytes, so the two kinds of position drift apart along
  // the text and one cannot stand in for the other.
  for (int i = 0; i < 20000; ++i) text += "é" + std::to_string(i % 10) + " ";
  Regex r(R"(\d)");
  auto all = r.finditer(text);
  ASSERT_EQ(all.size(), 20000u);
  // The last piece starts at code point 3 * 19999 = 59997 and its digit is the second character,
  // at 59998.
  EXPECT_EQ(all.back().start(), 3 * 19999 + 1);
  // A one-byte digit is replaced by a one-byte sign, so the size stays at 80000 bytes.
  EXPECT_EQ(r.sub("#", text).size(), text.size());
}

}  // namespace
