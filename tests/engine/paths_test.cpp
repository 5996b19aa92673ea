/*
 * Checks the path functions under Windows and POSIX rules, then the text functions that escape,
 * validate and lower-case UTF-8. The path functions work on strings and take the style as an
 * argument, so both sets of rules are tested on either platform without touching the disk. Most
 * path tests run through a table of rows and print the input of a row that fails.
 */
#include "engine/paths.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/text.hpp"

namespace tarvel {
namespace {

constexpr auto W = PathStyle::windows;
constexpr auto P = PathStyle::posix;

TEST(PathsTest, NormalizesBothStyles) {
    struct Row {
        PathStyle style;
        const char* in;
        const char* out;
    };
    // Going up from a root stays at the root, so C:\..\x gives C:\x, while a relative path keeps
    // what it can't resolve: a/../../b gives ../b. On POSIX two leading slashes are kept but three
    // become one, and a backslash is an ordinary character. C:a\b is relative to the drive's
    // current folder and must not gain a separator.
    const Row rows[] = {
        {W, "C:/Music//House/./a.mp3", "C:\\Music\\House\\a.mp3"},
        {W, "C:\\Music\\House\\..\\Techno\\", "C:\\Music\\Techno"},
        {W, "C:\\..\\x", "C:\\x"},
        {W, "\\\\server\\share\\Music\\..\\x", "\\\\server\\share\\x"},
        {W, "", "."},
        {P, "/home//me/./Music/../Music/", "/home/me/Music"},
        {P, "/../x", "/x"},
        {P, "a/../../b", "../b"},
        {P, "C:\\Music", "C:\\Music"},
        // Already normal, or one character away from it.
        {P, "/music/House/a.mp3", "/music/House/a.mp3"},
        {P, "//net/a", "//net/a"},
        {P, "///a", "/a"},
        {P, "/a/b/", "/a/b"},
        {P, "/a/./b", "/a/b"},
        {P, "a/..", "."},
        {P, "/", "/"},
        {W, "\\\\server\\share\\x", "\\\\server\\share\\x"},
        {W, "C:\\a\\\\b", "C:\\a\\b"},
        {W, "C:a\\b", "C:a\\b"},
        {W, "C:\\a/b", "C:\\a\\b"},
    };
    for (const Row& row : rows) EXPECT_EQ(normalize_path(row.in, row.style), row.out) << row.in;
}

TEST(PathsTest, RelativePathsFollowTheStyleRules) {
    struct Row {
        PathStyle style;
        const char* path;
        const char* base;
        std::optional<std::string> relative;
    };
    // No value means that no relative path exists, unlike ".", which means the same folder. A
    // share without its closing backslash counts as having no root, like a bare "C:", so an
    // absolute path has no relative form against it; with the backslash it has one.
    const Row rows[] = {
        {W, "C:\\Music\\House\\a.mp3", "C:\\Music", "House\\a.mp3"},
        {W, "c:\\MUSIC\\House\\a.mp3", "C:\\Music", "House\\a.mp3"},  // case ignored
        {W, "D:\\Other\\b.mp3", "C:\\Music", std::nullopt},           // another drive
        {W, "C:\\Other\\b.mp3", "C:\\Music", "..\\Other\\b.mp3"},
        {P, "/music/House/a.mp3", "/music", "House/a.mp3"},
        {P, "/Music/House/a.mp3", "/music", "../Music/House/a.mp3"},  // case counts
        {P, "/music", "/music", "."},
        {P, "/a.mp3", "/", "a.mp3"},
        {P, "/musicx/a.mp3", "/music", "../musicx/a.mp3"},  // a prefix, not a folder
        {P, "/music/a.mp3", "/music/./", "a.mp3"},
        {W, "C:\\Music\\a.mp3", "C:", std::nullopt},  // absolute against drive-relative
        {W, "\\\\server\\share\\x\\a.mp3", "\\\\server\\share", std::nullopt},
        {W, "\\\\server\\share\\x\\a.mp3", "\\\\server\\share\\", "x\\a.mp3"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(relative_path(row.path, row.base, row.style), row.relative) << row.path;
    }
}

// A root is its own parent, so code that climbs folder by folder has to stop when the path no
// longer changes. Joining to a bare "C:" adds no separator, as "C:\House" would be another place
// than "C:House".
TEST(PathsTest, ParentLeafJoinAndSameness) {
    EXPECT_EQ(parent_path("C:\\Music\\_Serato_", W), "C:\\Music");
    EXPECT_EQ(parent_path("C:\\Music", W), "C:\\");
    EXPECT_EQ(parent_path("C:\\", W), "C:\\");
    EXPECT_EQ(parent_path("/media/usb", P), "/media");
    EXPECT_EQ(parent_path("/media", P), "/");
    EXPECT_EQ(leaf_name("C:\\Music\\Sets\\", W), "Sets");
    EXPECT_EQ(leaf_name("/music/Sets/", P), "Sets");
    EXPECT_EQ(join_path("C:\\Music", "House", W), "C:\\Music\\House");
    EXPECT_EQ(join_path("C:", "House", W), "C:House");
    EXPECT_EQ(join_path("/", "House", P), "/House");
    EXPECT_TRUE(same_path("C:\\Music\\House", "c:/music/HOUSE/", W));
    EXPECT_FALSE(same_path("/music/House", "/music/house", P));
}

TEST(PathsTest, PlainNamesStayInsideTheirFolder) {
    struct Row {
        const char* name;
        bool posix_plain;
        bool windows_plain;
    };
    // Windows reserves device names in either case and with an extension too, so con.crate and
    // Lpt9.x are refused, while com10 and Console are ordinary names. It also drops a dot or blank
    // at the end, which would make the name stand for another file.
    const Row rows[] = {
        {"House%%Deep.crate", true, true},
        {"..crate", true, true},
        {"", false, false},
        {".", false, false},
        {"..", false, false},
        {"a/b.crate", false, false},
        {"/etc", false, false},
        {"a\\b", true, false},
        {"C:x.crate", true, false},
        {"con.crate", true, false},
        {"COM1", true, false},
        {"com10.crate", true, true},
        {"Lpt9.x", true, false},
        {"Intro.", true, false},
        {"Intro ", true, false},
        {"Console.crate", true, true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(!plain_name_problem(row.name, PathStyle::posix), row.posix_plain) << row.name;
        EXPECT_EQ(!plain_name_problem(row.name, PathStyle::windows), row.windows_plain) << row.name;
    }
    // The length is given because the literal would otherwise end at its zero byte and pass as
    // "a".
    EXPECT_TRUE(plain_name_problem(std::string("a\0b", 3), PathStyle::posix));
}

// Stricter than the plain check: "a\b" is a plain name on POSIX but is refused when typed.
// Characters that reorder or break a line are refused as well, while the joiner inside an emoji is
// allowed.
TEST(PathsTest, TypedNamesAreAlsoNoBlanksBackslashesOrControls) {
    for (const char* name : {"   ", "a\\b", "a\nb", "a\tb", "Mix\u202E3pm", "\u2028"}) {
        EXPECT_TRUE(typed_name_problem(name, PathStyle::posix)) << name;
    }
    for (const char* name :
         {"House_1", "Caf\u00E9 Del Mar", "\U0001F469\u200D\U0001F4BB Deep", "..crate"}) {
        EXPECT_FALSE(typed_name_problem(name, PathStyle::posix)) << name;
    }
    EXPECT_EQ(typed_name_problem("con", PathStyle::windows),
              plain_name_problem("con", PathStyle::windows));
}

TEST(TextTest, DisplayEscapesControlsAndBytesThatAreNoUtf8) {
    EXPECT_EQ(escaped_for_display("Caf\xC3\xA9 \xE2\x80\x94 Mix"), "Caf\xC3\xA9 \xE2\x80\x94 Mix");
    EXPECT_EQ(escaped_for_display("Caf\xE9.mp3"), "Caf\\xE9.mp3");
    // Five bytes: a, zero, b, 0x7F and the line feed. The length keeps the zero byte from ending
    // the string.
    EXPECT_EQ(escaped_for_display(std::string("a\0b\x7f\n", 5)), "a\\x00b\\x7F\\n");
    // Marks that turn the rest of a line around or break it show as what they are; emoji with
    // their joiners and accents stay.
    EXPECT_EQ(escaped_for_display("Mix\u202E3pm.crate"), "Mix\\u202E3pm.crate");
    EXPECT_EQ(escaped_for_display("a\u2028b\u0085c\u2067d\u200Fe"),
              "a\\u2028b\\u0085c\\u2067d\\u200Fe");
    EXPECT_EQ(escaped_for_display("\U0001F469\u200D\U0001F4BB Caf\u00E9"),
              "\U0001F469\u200D\U0001F4BB Caf\u00E9");
}

// Long runs of ASCII are taken a word at a time: a byte that breaks the rule must be found
// wherever it falls in such a run, and an escape must land where its character was.
TEST(TextTest, AByteThatIsNoUtf8OrNeedsEscapingCountsAtEveryPosition) {
    // These 24 bytes span three words of eight, so the loop puts the inserted bytes at each offset
    // within a word and at both ends.
    const std::string ascii = "Deep House Classics 1997";
    const std::map<std::string, std::string> escapes{{"\"", "\\\""},      {"\\", "\\\\"},
                                                     {"\n", "\\n"},       {"\x01", "\\u0001"},
                                                     {"\x7F", "\\u007f"}, {"\xC3\xA9", "\\u00e9"}};
    for (std::size_t at = 0; at <= ascii.size(); ++at) {
        SCOPED_TRACE(at);
        const auto with = [&](std::string_view inserted) {
            return ascii.substr(0, at) + std::string(inserted) + ascii.substr(at);
        };
        EXPECT_TRUE(is_valid_utf8(with("\xC3\xA9")));
        EXPECT_TRUE(is_valid_utf8(with("\xF0\x9F\x8E\xA7")));
        EXPECT_FALSE(is_valid_utf8(with("\xE9")));
        EXPECT_FALSE(is_valid_utf8(with("\xC3")));          // cut short, also at the very end
        EXPECT_FALSE(is_valid_utf8(with("\xED\xA0\x80")));  // a surrogate
        for (const auto& [special, escaped] : escapes) {
            std::string json;
            EXPECT_TRUE(append_json_string(json, with(special)));
            EXPECT_EQ(json, "\"" + ascii.substr(0, at) + escaped + ascii.substr(at) + "\"");
        }
        // The text starts out non-empty to show that a failed append goes back to what was there
        // before the call, not to an empty string.
        std::string json = "[";
        const std::string written = json;
        EXPECT_FALSE(append_json_string(json, with("\xE9")));
        EXPECT_FALSE(append_json_string(json, with("\xC3")));
        EXPECT_EQ(json, written);  // as it was before them
    }
}

TEST(TextTest, LowerCasingAndClassesAreUnicode) {
    EXPECT_EQ(to_lower("CAFÉ Ärger ΣΟΦΊΑ"), "café ärger σοφία");
    EXPECT_EQ(to_lower("Track 01"), "track 01");
    EXPECT_EQ(to_lower("\u212A ZZ \u0130"), "k zz i");  // Kelvin sign, dotted capital I
    // The literals are split because a hex escape would take the C and D after it as further
    // digits. Each malformed byte gives its own replacement character, so the cut-off pair at the
    // end gives two.
    EXPECT_EQ(to_lower("AB\xff"
                       "CD\xe2\x82"),
              "ab\uFFFD"
              "cd\uFFFD\uFFFD");  // malformed bytes, one cut short at the end
    EXPECT_EQ(trim_white_space("\u3000 _old\t\n"), "_old");
    EXPECT_TRUE(is_decimal_digit(U'\u0663'));   // ARABIC-INDIC DIGIT THREE
    EXPECT_FALSE(is_decimal_digit(U'\u00B2'));  // superscript two is not a decimal digit
    EXPECT_TRUE(is_white_space(U'\u00A0'));
    EXPECT_EQ(encode_utf8(decode_utf8("a\xff"
                                      "b")),
              "a\uFFFD"
              "b");
}

}  // namespace
}  // namespace tarvel
