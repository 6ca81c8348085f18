/*
 * Checks the redaction rules as plain text-to-text functions, first the combined
 * redact_support_text and then the single rules. Most tests hand a rule and a table of input and
 * expected output to expect_cases. The tables pair texts that must change with near misses that
 * must not, which fixes where a match starts and ends. The last tests feed very long lines to the
 * combined function, where a scan that restarts or recurses for each character would fail or take
 * far too long.
 */
#include "core/support_redaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qor {
namespace {

struct Case {
  const char* in;
  const char* out;
};

// Uses EXPECT, so one failing row does not hide the others. The input is printed because all rows
// fail on the same source line.
void expect_cases(std::string (*rule)(const std::string&), std::initializer_list<Case> cases) {
  for (const auto& c : cases) EXPECT_EQ(rule(c.in), c.out) << "input: " << c.in;
}

// Shows the rules acting together: the path rule also takes "/home/u/f.png" out of a URL but
// leaves the host. A listed extension must end the name, so "a.tifx" stays.
TEST(Redaction, WholeTextRules) {
  expect_cases(redact_support_text,
               {
                   {"", ""},
                   {"nothing to see here, 42 items.", "nothing to see here, 42 items."},
                   {"mail JOHN.DOE@EXAMPLE.COM now", "mail [redacted-email] now"},
                   {"a@b.co,x@y.org", "[redacted-email],[redacted-email]"},
                   {"Authorization: Bearer abc,x", "Authorization: Bearer [redacted-token],x"},
                   {"see http://host/home/u/f.png", "see http://host[redacted-path]"},
                   {"a.tifx", "a.tifx"},
                   {"open 'art.PNG' now", "open '[redacted-filename]' now"},
               });
}

// The cut runs from the first "?" or "#" to the next blank or quote, so "#c?d" goes as one piece.
// The scheme is matched in lower case only.
TEST(Redaction, UrlQueries) {
  expect_cases(strip_url_queries,
               {
                   {"go https://h.example/p/q?token=1#frag end", "go https://h.example/p/q end"},
                   {"x http://a/b#c?d y http://e/f?g", "x http://a/b y http://e/f"},
                   {"HTTPS://h/p?q=1", "HTTPS://h/p?q=1"},
                   {"\"https://h/p?x\"'", "\"https://h/p\"'"},
               });
}

TEST(Redaction, EmailAddresses) {
  expect_cases(redact_email_addresses,
               {
                   {"user@example.com", "[redacted-email]"},
                   {"x@y@b.com", "x@[redacted-email]"},
                   {"a@b.c", "a@b.c"},
                   {"a@b.com-x.y1", "[redacted-email]-x.y1"},
                   {"@example.com", "@example.com"},
                   {"first.last+tag@mail.example.co.uk.", "[redacted-email]."},
               });
}

// The header rule keeps the scheme word and replaces what follows up to a blank, comma or
// semicolon. It knows Basic and Bearer, so "Token abc" stays, and a header without a value is
// unchanged.
TEST(Redaction, Credentials) {
  expect_cases(redact_authorization_headers,
               {
                   {"authorization:basic  dXNlcg== end", "authorization:basic  [redacted-token] end"},
                   {"AUTHORIZATION : BEARER t;x", "AUTHORIZATION : BEARER [redacted-token];x"},
                   {"Authorization: Bearer ", "Authorization: Bearer "},
                   {"Authorization: Token abc", "Authorization: Token abc"},
               });
  // The option name must match to its end: "--token" counts but "--tokenx" does not. The value may
  // follow "=" or a blank.
  expect_cases(redact_secret_options,
               {
                   {"tool --password=hunter2 -v", "tool --password=[redacted-token] -v"},
                   {"tool --password hunter2", "tool --password [redacted-token]"},
                   {"x /API-TOKEN=abc", "x /API-TOKEN=[redacted-token]"},
                   {"--client_secret  'q'", "--client_secret  'q'"},
                   {"--tokenx=1", "--tokenx=1"},
               });
  // Unlike options, a key may carry a prefix here, as in "mytoken" or "session-token". The value
  // ends at ";" and an empty one leaves the text alone.
  expect_cases(redact_secret_pairs,
               {
                   {"session-token: abc", "session-token: [redacted-token]"},
                   {"secret_access_key=AKIA/x", "secret_access_key=[redacted-token]"},
                   {"ApiKey = k1;k2", "ApiKey = [redacted-token];k2"},
                   {"password:", "password:"},
                   {"mytoken=abc", "mytoken=[redacted-token]"},
               });
}

// A name may contain blanks, so the value runs to a comma or the line end and takes its quotes
// along. Line breaks between the colon and the value are skipped. In "shopname: ," the blank alone
// counts as the value, while "shopname:," has nothing to replace.
TEST(Redaction, Names) {
  expect_cases(redact_names,
               {
                   {"customer name: Jane Q Public\nnext", "customer name: [redacted-name]\nnext"},
                   {"job_name=Spring Run, copies=2", "job_name=[redacted-name], copies=2"},
                   {"Operator-Name : \"Bob\"", "Operator-Name : [redacted-name]"},
                   {"file name:\n\nfoo", "file name:\n\n[redacted-name]"},
                   {"shopname: ,", "shopname:[redacted-name],"},
                   {"shopname:,", "shopname:,"},
               });
}

// A drive letter right after a letter or digit starts no path, so "x1C:" stays. A path ends at a
// blank or "|" but takes a closing bracket along. "/home" and "/var/folders" are covered,
// "/usr/share" is not.
TEST(Redaction, Paths) {
  expect_cases(redact_paths,
               {
                   {"at C:\\Users\\ann\\art.png done", "at [redacted-path] done"},
                   {"x1C:\\a b", "x1C:\\a b"},
                   {"(d:/work/x)", "([redacted-path]"},
                   {"share \\\\srv\\jobs\\a.prn next", "share [redacted-path] next"},
                   {"/home/ann/f.txt|more", "[redacted-path]|more"},
                   {"/var/folders/xy/T/a", "[redacted-path]"},
                   {"/usr/share/x", "/usr/share/x"},
               });
}

// The extension must be followed by a fitting end: a quote, blank, comma or bracket will do, a
// colon or full stop will not. ".png" with no name before it stays, and names inside a URL are
// left alone.
TEST(Redaction, FileNames) {
  expect_cases(redact_file_names,
               {
                   {"printed \"summer.tiff\" ok", "printed \"[redacted-filename]\" ok"},
                   {"a.tif: b.tifx", "a.tif: b.tifx"},
                   {"x.TIFF", "[redacted-filename]"},
                   {"see https://h/p/a.png here", "see https://h/p/a.png here"},
                   {"(a.png)b.png", "([redacted-filename][redacted-filename]"},
                   {"notes.docx .png", "notes.docx .png"},
                   {"pack.tar.zip,", "[redacted-filename],"},
                   {"a.png.", "a.png."},
                   {"color=x.qorcolor]", "color=[redacted-filename]]"},
               });
  // The second argument is an index into the text: 14 is the "p" of "png", still in the URL. In
  // the next line the blank at 8 ends the URL before index 10.
  EXPECT_TRUE(is_inside_url("go http://a/b.png", 14));
  EXPECT_FALSE(is_inside_url("http://a b.png", 10));
}

// Long lines must stay linear: backtracking engines blow their stack here.
// Hostile long lines must come back redacted, without the stack overflow a
// backtracking regex hits here; their speed is measured in bench/core.
TEST(Redaction, LongLinesAreHandled) {
  const std::string line = "file_name: " + std::string(1 << 20, 'a');
  EXPECT_EQ(redact_support_text(line), "file_name: [redacted-name]");
  const std::string letters(65536, 'b');
  EXPECT_EQ(redact_support_text(letters), letters);
  // A key followed by a million blanks and no "=" or ":" must stay as it is, without a new scan
  // from each blank.
  const std::string spaced = "token" + std::string(1 << 20, ' ') + "x";
  EXPECT_EQ(redact_support_text(spaced), spaced);
  std::string ats;
  // Every "@" opens a possible address, but each label is one letter long, so none completes and
  // the size stays at 400000.
  for (int i = 0; i < 100000; ++i) ats += "a@b.";
  EXPECT_EQ(redact_support_text(ats).size(), ats.size());
}

// Many short matches on one line without blanks: each one must not send the
// scan back to the start of the line (that took minutes at this size).
TEST(Redaction, ManyMatchesOnOneLongLineStayLinear) {
  // Hides the outer Case, since these texts are built as strings. redacted_end is what remains
  // after the last unit.
  struct Case {
    std::string unit;
    std::string redacted_unit;
    std::string redacted_end;
  };
  for (const Case& c : std::vector<Case>{
           // A name after ")" right behind a replaced name takes the ")" along.
           {"a.png)", "[redacted-filename]", ")"},
           {"a.png,", "[redacted-filename],", ""},
           {"ab://a.png)", "ab://a.png)", ""},
           {"http://h/p?q ", "http://h/p ", ""},
           {"https://h/p#f ", "https://h/p ", ""},
       }) {
    std::string line;
    std::string expected;
    // Half a megabyte: the six characters of "a.png)" repeat 87382 times.
    while (line.size() < (1u << 19)) {
      line += c.unit;
      expected += c.redacted_unit;
    }
    expected += c.redacted_end;
    EXPECT_EQ(redact_support_text(line), expected) << c.unit;
  }
}

}  // namespace
}  // namespace qor
