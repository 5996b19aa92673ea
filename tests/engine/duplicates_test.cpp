/*
 * Exercises the search for duplicate tracks, from the reduction of file names and the placing of
 * stored paths to the groups a scan returns. The scan tests put small files under a temporary
 * music root, list crate and path references in a chosen order, and compare the groups with their
 * matchers, member order and measured sizes. Order is part of the result: groups follow the
 * position of their representative, members the order of the input. A slow scan that links every
 * pair of a bucket is kept here as a second implementation, and shuffled inputs must give the same
 * groups from both. Its linking steps explain the expected orders in the other tests.
 */
#include "engine/duplicates.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/text.hpp"
#include "support/files.hpp"

namespace tarvel {

// Readable failure messages.
static void PrintTo(const TrackRef& track, std::ostream* out) {
    *out << "{" << track.crate << ", " << track.path;
    // A track without a size prints without one, which tells an unmeasured track from a measured
    // one in a failure message.
    if (track.size) *out << ", " << *track.size;
    *out << "}";
}
// These overloads stand in the namespace of the types and not in the unnamed one below. GoogleTest
// finds PrintTo by argument-dependent lookup, which does not follow the implicit using-directive
// of an unnamed namespace.
static void PrintTo(const TrackRefs& tracks, std::ostream* out) {
    *out << "{";
    for (const TrackRef& track : tracks) {
        *out << " ";
        PrintTo(track, out);
    }
    *out << " }";
}
static void PrintTo(const DuplicateGroup& group, std::ostream* out) {
    *out << ::testing::PrintToString(group.matchers) << " ";
    PrintTo(group.tracks, out);
}

namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;
using testing::write_sized_file;

using Strings = std::vector<std::string>;

// As the rows show, the name loses its last extension, trailing numbers, a trailing copy mark,
// spaces and marks such as dots and dashes, and is lower-cased. "Song - Copy (2).mp3" gives up
// ".mp3", "(2)" and "- Copy" and ends as "song". Brackets around words stay, as in
// "artisttitle(remix)".
TEST(NormalizeName, ReducesCopiesAndNumberedVariantsToOneName) {
    // Several rows mark where the reduction stops. One copy mark goes and no more, so "song - copy
    // copy" keeps the first. "Mycopy" has no separator before the word and stays whole. In "Song
    // (copy 2)" the mark stands inside the brackets, so just the space goes. For ".mp3" the
    // leading dot starts no extension, so the text is treated as a name and loses its dot and its
    // trailing 3.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"Track 01.mp3", "track"},
        {"Song (1).mp3", "song"},
        {"Song - Copy (2).mp3", "song"},
        {"Song_copy2.wav", "song"},
        {"Song copy 3.mp3", "song"},
        {"Song.copy.mp3", "song"},
        {"My.Song.Take2.mp3", "mysongtake"},
        {"Artist - Title (Remix).flac", "artisttitle(remix)"},
        {"Song (copy 2).mp3", "song(copy2)"},
        {"song - copy copy.mp3", "songcopy"},
        {"Mycopy.mp3", "mycopy"},
        {"01.mp3", ""},
        {"(3).wav", ""},
        {".mp3", "mp"},
        // Leading dots are not an extension; the last dot after them is.
        {"..Intro.mp3", "intro"},
        {"Song", "song"},
        {"Song.", "song"},
        // Digits and white space in the Unicode sense, lower-casing beyond ASCII.
        {"ÉTÉ \u0661\u0662.mp3", "été"},
        {"Song (\uFF12).mp3", "song"},
        {"Song\u3000copy\u00A0\u0663.mp3", "song"},
    };
    for (const auto& [file_name, expected] : rows) {
        EXPECT_EQ(normalize_name(file_name), expected) << file_name;
    }
}

// Both kinds of slash end a folder name on any host, and so does the colon of a drive, as in
// "C:d.mp3". The mixed row shows that the last separator counts, whichever kind it is.
TEST(TrackFileName, TakesTheTextAfterTheLastSeparatorOrDrive) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"House/Deep/a.mp3", "a.mp3"},
        {"C:\\Music\\b.mp3", "b.mp3"},
        {"D:/Other\\c.mp3", "c.mp3"},
        {"C:d.mp3", "d.mp3"},
        {"e.mp3", "e.mp3"},
        {"House/", ""},
    };
    for (const auto& [stored, expected] : rows) EXPECT_EQ(track_file_name(stored), expected);
}

// The path style is passed in, so the rules for both systems are tested on any host.
TEST(MakeResolve, PlacesRelativePathsUnderTheMusicRoot) {
    const Resolver windows = make_resolve("C:\\Users\\Me\\Music", PathStyle::windows);
    EXPECT_EQ(windows("House/a.mp3"), "C:\\Users\\Me\\Music\\House\\a.mp3");
    // The stored text is House\\./Old/../b.mp3. The doubled separator collapses, the single dot
    // disappears, and ".." cancels "Old", which leaves House\b.mp3 under the root.
    EXPECT_EQ(windows("House\\\\./Old/../b.mp3"), "C:\\Users\\Me\\Music\\House\\b.mp3");
    // A path that names its own place is returned as it stands, with even its slashes unchanged.
    // The same holds for a leading slash and for a server share below.
    EXPECT_EQ(windows("D:/Other/b.mp3"), "D:/Other/b.mp3");
    EXPECT_EQ(windows("/top/c.mp3"), "/top/c.mp3");
    EXPECT_EQ(windows("\\\\server\\share\\d.mp3"), "\\\\server\\share\\d.mp3");

    const Resolver posix = make_resolve("/home/me/Music", PathStyle::posix);
    // In a relative path the backslash is a separator under the POSIX style too, and becomes a
    // slash.
    EXPECT_EQ(posix("House\\Deep/a.mp3"), "/home/me/Music/House/Deep/a.mp3");
    EXPECT_EQ(posix("/media/usb/b.mp3"), "/media/usb/b.mp3");

    const Resolver rootless = make_resolve("", PathStyle::windows);
    EXPECT_EQ(rootless("House/a.mp3"), std::nullopt);
    EXPECT_EQ(rootless("E:/a.mp3"), "E:/a.mp3");
}

// Builds an unmeasured reference. Used in an expected result it states that the scan found no size
// for the track.
TrackRef ref(std::string crate, std::string path) {
    return TrackRef{std::move(crate), std::move(path), std::nullopt};
}

// Takes the track by value and returns the changed copy, so it can wrap ref() inside an
// initialiser list.
TrackRef sized(TrackRef track, std::uintmax_t size) {
    track.size = size;
    return track;
}

// Audio files under a music root in a temporary folder.
class DuplicateScan : public ::testing::Test {
  protected:
    // The bytes need not be audio, since the scan compares names, sizes and raw content.
    void audio(const std::string& relative, const std::string& bytes) const {
        write_file(music / relative, bytes);
    }
    // Scans with a resolver for the temporary root, so relative paths can be measured. Tests that
    // must work without measuring call scan directly.
    std::vector<DuplicateGroup> run(const TrackRefs& refs, bool deep = false) const {
        return scan(refs, make_resolve(music.path().string()), deep);
    }

    TempDir music;
};

TEST_F(DuplicateScan, NothingToCompareGivesNoGroups) {
    EXPECT_TRUE(scan({}).empty());
    EXPECT_TRUE(run({}, true).empty());
    // Two references are not enough for a group; here they share neither their name nor their
    // normalised name, and there is no file to measure.
    EXPECT_TRUE(run({ref("A", "a.mp3"), ref("A", "b.mp3")}).empty());
}

TEST_F(DuplicateScan, OneFileInTwoCratesIsMeasuredWhenItExists) {
    audio("House/a.mp3", "12345");
    // Both references lead to one file of 5 bytes, so they agree by name, by name with size, and
    // by normalised name with size. The matcher names are expected in alphabetical order.
    const auto found = run({ref("House", "House/a.mp3"), ref("Best", "House/a.mp3")});
    EXPECT_EQ(found, (std::vector<DuplicateGroup>{{{"filename", "filename_size", "normalized"},
                                                   {sized(ref("House", "House/a.mp3"), 5),
                                                    sized(ref("Best", "House/a.mp3"), 5)}}}));

    // Without a file there is no size, and the rule on name and size drops out. The normalised
    // names still link, because two unknown sizes count as equal.
    const auto missing = run({ref("House", "House/gone.mp3"), ref("Best", "House/gone.mp3")});
    EXPECT_EQ(missing, (std::vector<DuplicateGroup>{
                           {{"filename", "normalized"},
                            {ref("House", "House/gone.mp3"), ref("Best", "House/gone.mp3")}}}));
}

TEST_F(DuplicateScan, LinksByNameWhereSizesDifferOrAreUnknown) {
    audio("A/Song.MP3", "1");
    audio("B/song.mp3", "22");
    audio("A/Track 01.mp3", "1");
    audio("B/Track 02.mp3", "1");
    // The eight references form three groups: positions 0 and 1, then 2, 3 and 7, then 4, 5 and 6.
    // The last reference belongs to the middle group, and its late position does not move that
    // group.
    const auto groups =
        run({ref("A", "A/Song.MP3"), ref("B", "B/song.mp3"), ref("A", "A/Track 01.mp3"),
             ref("B", "B/Track 02.mp3"), ref("A", "01.mp3"), ref("B", "02.wav"),
             ref("C", "(3).mp3"), ref("C", "A/Track 01.mp3")});
    ASSERT_EQ(groups.size(), 3u);
    // One name of two sizes: the loose name rule does not link files of different sizes.
    EXPECT_EQ(groups[0].matchers, (Strings{"filename"}));
    EXPECT_EQ(groups[0].tracks,
              (TrackRefs{sized(ref("A", "A/Song.MP3"), 1), sized(ref("B", "B/song.mp3"), 2)}));
    // The same path twice joins its group by name and size; Track 02 only by its normalised name.
    EXPECT_EQ(groups[1].matchers, (Strings{"filename", "filename_size", "normalized"}));
    EXPECT_EQ(groups[1].tracks.size(), 3u);
    // Members keep the input order, so Track 02 comes second even though the two references to
    // Track 01 have the stronger link.
    EXPECT_EQ(groups[1].tracks[1], sized(ref("B", "B/Track 02.mp3"), 1));
    // Names that normalise to nothing all share one bucket.
    EXPECT_EQ(groups[2].matchers, (Strings{"normalized"}));
    EXPECT_EQ(groups[2].tracks,
              (TrackRefs{ref("A", "01.mp3"), ref("B", "02.wav"), ref("C", "(3).mp3")}));
}

TEST_F(DuplicateScan, TheSamePathTwiceInOneCrateIsAGroup) {
    // Equal references are not merged: both entries of crate A appear in the group, each as a
    // member of its own.
    const auto groups = scan({ref("A", "x/a.mp3"), ref("B", "b.mp3"), ref("A", "x/a.mp3")});
    EXPECT_EQ(groups, (std::vector<DuplicateGroup>{{{"filename", "normalized"},
                                                    {ref("A", "x/a.mp3"), ref("A", "x/a.mp3")}}}));
}

TEST_F(DuplicateScan, WithoutResolverNothingIsMeasuredOrRead) {
    audio("a.mp3", "same");
    audio("b.mp3", "same");
    audio("c.mp3", "same");
    // All three files exist with the same bytes, and one is given by its full path. A scan that
    // measured or read anything without a resolver would link more than the two references to
    // a.mp3.
    const TrackRefs refs = {ref("A", "a.mp3"), ref("B", "a.mp3"), ref("B", "b.mp3"),
                            ref("C", (music / "c.mp3").string())};
    const std::vector<DuplicateGroup> expected = {
        {{"filename", "normalized"}, {ref("A", "a.mp3"), ref("B", "a.mp3")}}};
    EXPECT_EQ(scan(refs), expected);
    // Deep mode with an empty resolver changes nothing, as there is no path to read from.
    EXPECT_EQ(scan(refs, {}, true), expected);
}

TEST_F(DuplicateScan, DeepModeLinksEqualBytesOnly) {
    const std::string big(70000, 'x');
    std::string big_changed_late = big;
    // Position 66,000 lies beyond the first 65,536 bytes, so comparing just the first 64 KiB would
    // take this file for a copy of the other one.
    big_changed_late[66000] = 'y';
    audio("one.mp3", "same bytes");
    audio("two.wav", "same bytes");
    audio("three.mp3", "diff bytes");  // same size, other bytes
    audio("anthem.mp3", big);
    audio("ballad.mp3", big_changed_late);
    audio("chorus.mp3", big);
    // Folders named like tracks have no content to compare, so the two must not be linked with
    // each other. The same goes for lost.mp3 and gone.mp3, which do not exist.
    fs::create_directories(music / "lyrics.mp3");
    fs::create_directories(music / "melody.mp3");
    const TrackRefs refs = {ref("A", "one.mp3"),    ref("B", "two.wav"),    ref("C", "three.mp3"),
                            ref("A", "anthem.mp3"), ref("B", "ballad.mp3"), ref("C", "chorus.mp3"),
                            ref("A", "lyrics.mp3"), ref("B", "melody.mp3"), ref("C", "lost.mp3"),
                            ref("C", "gone.mp3")};

    // The names were chosen so that no two reduce to the same text. The groups in deep mode below
    // can therefore come from the content alone.
    EXPECT_TRUE(run(refs).empty());
    EXPECT_EQ(run(refs, true),
              (std::vector<DuplicateGroup>{
                  {{"content"}, {sized(ref("A", "one.mp3"), 10), sized(ref("B", "two.wav"), 10)}},
                  {{"content"},
                   {sized(ref("A", "anthem.mp3"), 70000), sized(ref("C", "chorus.mp3"), 70000)}}}));
}

TEST_F(DuplicateScan, ChainsOfDifferentMatchersFormOneGroup) {
    // The first two files share a name but not a size, the last two share 5 equal bytes but not a
    // name. The first and the third have nothing in common and meet only through the second.
    audio("A/a.mp3", "1");
    audio("B/a.mp3", "bytes");
    audio("C/other.mp3", "bytes");
    const auto groups =
        run({ref("A", "A/a.mp3"), ref("B", "B/a.mp3"), ref("C", "C/other.mp3")}, true);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].matchers, (Strings{"content", "filename"}));
    EXPECT_EQ(groups[0].tracks.size(), 3u);
}

// Numbered or copied names link only files of one size, and only such a group, measured, is
// offered for removal before the user chooses.
TEST_F(DuplicateScan, LooseNameGroupsNeedEqualSizesToBeOfferedForRemoval) {
    audio("A/Track 01.mp3", "1");
    audio("B/Track 02.mp3", "22");
    audio("A/Intro.mp3", "333");
    audio("B/Intro copy.mp3", "333");
    audio("A/Same.mp3", "1");
    audio("B/same.mp3", "22");
    // Both Track names reduce to "track", but their sizes are 1 and 2, so they form no group and
    // three of the four pairs are left.
    const auto groups =
        run({ref("A", "A/Track 01.mp3"), ref("B", "B/Track 02.mp3"), ref("A", "A/Intro.mp3"),
             ref("B", "B/Intro copy.mp3"), ref("A", "A/Same.mp3"), ref("B", "B/same.mp3"),
             ref("A", "A/Lost 1.mp3"), ref("B", "B/Lost 2.mp3")});
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].tracks[0].path, "A/Intro.mp3");
    EXPECT_EQ(groups[0].matchers, (Strings{"normalized"}));
    // The names are just similar, yet both files were measured at 3 bytes, and that is enough for
    // a suggestion.
    EXPECT_TRUE(removal_suggested(groups[0]));
    EXPECT_EQ(groups[1].matchers, (Strings{"filename"}));  // a name match is not a loose one
    EXPECT_TRUE(removal_suggested(groups[1]));
    EXPECT_EQ(groups[2].tracks[0].path, "A/Lost 1.mp3");  // neither file found to measure
    // The sizes are equal only in being unknown, which links the two files but does not support
    // removing one of them.
    EXPECT_FALSE(removal_suggested(groups[2]));
}

// y, z, x in crate A and x, y, z in crate B; only B/x and B/y share bytes, only A/z and B/z
// share a size.
class SixReferences : public DuplicateScan {
  protected:
    // The sizes are 10, 20 and 30 for y, z and x in A, and 40, 40 and 20 for x, y and z in B. The
    // two z files have the same size but different bytes, so content does not link them.
    void SetUp() override {
        audio("A/y.mp3", std::string(10, 'a'));
        audio("A/z.mp3", std::string(20, 'b'));
        audio("A/x.mp3", std::string(30, 'c'));
        audio("B/x.mp3", std::string(40, 'd'));
        audio("B/y.mp3", std::string(40, 'd'));
        audio("B/z.mp3", std::string(20, 'e'));
    }
    // Reduces the groups to paths, so the order of groups and members can be compared without
    // crates and sizes.
    std::vector<std::vector<std::string>> member_paths(const std::vector<DuplicateGroup>& groups) {
        std::vector<std::vector<std::string>> out;
        for (const auto& group : groups) {
            auto& paths = out.emplace_back();
            for (const auto& track : group.tracks) paths.push_back(track.path);
        }
        return out;
    }

    // The order is what these tests are about: positions 0 to 5 are A/y, A/z, A/x, B/x, B/y and
    // B/z.
    const TrackRefs refs = {ref("A", "A/y.mp3"), ref("A", "A/z.mp3"), ref("A", "A/x.mp3"),
                            ref("B", "B/x.mp3"), ref("B", "B/y.mp3"), ref("B", "B/z.mp3")};
};

TEST_F(SixReferences, GroupsComeInTheOrderOfTheirFirstMembers) {
    // The name links join 0 with 4, 1 with 5 and 2 with 3. The first members 0, 1 and 2 then give
    // the order y, z, x, although crate B lists x first.
    const auto groups = run(refs);
    EXPECT_EQ(member_paths(groups),
              (std::vector<Strings>{
                  {"A/y.mp3", "B/y.mp3"}, {"A/z.mp3", "B/z.mp3"}, {"A/x.mp3", "B/x.mp3"}}));
    EXPECT_EQ(groups[0].matchers, (Strings{"filename"}));
    EXPECT_EQ(groups[1].matchers, (Strings{"filename", "filename_size", "normalized"}));
    EXPECT_EQ(groups[2].matchers, (Strings{"filename"}));
}

TEST_F(SixReferences, AContentLinkCanMakeALaterMemberTheRepresentative) {
    // By name, 4 goes under 0 and 3 under 2. Content then joins 3 and 4, whose representatives are
    // 2 and 0, and the first of the pair wins, so 0 goes under 2. The large group now stands at
    // position 2, behind the z group at 1, although its first listed member is still position 0.
    const auto groups = run(refs, true);
    EXPECT_EQ(member_paths(groups),
              (std::vector<Strings>{{"A/z.mp3", "B/z.mp3"},
                                    {"A/y.mp3", "A/x.mp3", "B/x.mp3", "B/y.mp3"}}));
    EXPECT_EQ(groups[0].matchers, (Strings{"filename", "filename_size", "normalized"}));
    EXPECT_EQ(groups[1].matchers, (Strings{"content", "filename"}));
}

// The scan as first described: every pair of a bucket is an edge. Kept here to check that
// linking members to their bucket's first member changes nothing.
std::vector<DuplicateGroup> scan_with_all_pairs(const TrackRefs& input, const Resolver& resolve,
                                                bool deep) {
    const std::size_t n = input.size();
    std::vector<TrackRef> refs(input.begin(), input.end());
    using Keys = std::vector<std::optional<std::string>>;
    // One key per reference and matcher. A reference whose key is unset takes no part in that
    // matcher.
    Keys names(n), sizes(n), contents(n), normalized(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::string name = to_lower(track_file_name(refs[i].path));
        names[i] = name;
        // The question mark stands where a size would be. Sizes are written in digits, so an
        // unmeasured file cannot share a bucket with a measured one.
        normalized[i] = "?|" + normalize_name(track_file_name(refs[i].path));
        const auto path = resolve ? resolve(refs[i].path) : std::nullopt;
        // Without a path the size and content keys stay unset, while both name keys have been
        // filled in and still count.
        if (!path) continue;
        std::error_code error;
        // The overload with an error code reports a file that cannot be measured without throwing,
        // and the track then keeps its unknown size.
        const auto size = fs::file_size(*path, error);
        if (!error) {
            refs[i].size = size;
            sizes[i] = name + "|" + std::to_string(size);
            normalized[i] =
                std::to_string(size) + "|" + normalize_name(track_file_name(refs[i].path));
        }
        // The whole content is the key, so no hash can make two different files look equal.
        // Folders and absent files get no content key.
        if (deep && fs::is_regular_file(*path)) contents[i] = testing::read_file(*path);
    }
    // The order of the matchers matters beyond the labels: earlier links decide which
    // representatives later links find, and so the order of the groups.
    std::vector<std::pair<std::string, Keys>> matchers = {{"filename", names}};
    if (resolve) matchers.emplace_back("filename_size", sizes);
    if (resolve && deep) matchers.emplace_back("content", contents);
    matchers.emplace_back("normalized", normalized);

    std::vector<std::size_t> parent(n);
    for (std::size_t i = 0; i < n; ++i) parent[i] = i;
    // Follows the parents up to the entry that is its own parent. The chains are left as they are,
    // which is slow on long inputs but plain to read.
    auto find = [&](std::size_t i) {
        while (parent[i] != i) i = parent[i];
        return i;
    };
    std::vector<std::pair<std::string, std::pair<std::size_t, std::size_t>>> edges;
    for (const auto& [matcher, keys] : matchers) {
        // A vector searched from the front keeps the buckets in the order of their first members.
        // A map would sort them by key, and the links would then be made in another order.
        std::vector<std::pair<std::string, std::vector<std::size_t>>> buckets;
        for (std::size_t i = 0; i < n; ++i) {
            if (!keys[i]) continue;
            const std::string& key = *keys[i];
            auto bucket = std::find_if(buckets.begin(), buckets.end(),
                                       [&](const auto& b) { return b.first == key; });
            if (bucket == buckets.end()) bucket = buckets.insert(buckets.end(), {*keys[i], {}});
            bucket->second.push_back(i);
        }
        for (const auto& [key, members] : buckets) {
            for (std::size_t a = 0; a < members.size(); ++a) {
                for (std::size_t b = a + 1; b < members.size(); ++b) {
                    // Each pair is recorded even when both ends are already linked, because the
                    // matcher has to be named for the group in any case. A bucket of 3 members
                    // gives 3 edges.
                    edges.push_back({matcher, {members[a], members[b]}});
                    const std::size_t root_a = find(members[a]);
                    const std::size_t root_b = find(members[b]);
                    // The representative of the later member goes under that of the earlier one.
                    // The direction decides the group's position, and it can put a lower position
                    // under a higher one.
                    if (root_a != root_b) parent[root_b] = root_a;
                }
            }
        }
    }
    std::vector<DuplicateGroup> groups;
    // Going through the positions in ascending order puts the groups in the order of their
    // representatives, and the inner loop puts members in input order.
    for (std::size_t root = 0; root < n; ++root) {
        DuplicateGroup group;
        for (std::size_t i = 0; i < n; ++i) {
            if (find(i) == root) group.tracks.add(refs[i].crate, refs[i].path, refs[i].size);
        }
        if (group.tracks.size() < 2) continue;
        // The set drops repeated matcher names and sorts the rest, which gives the alphabetical
        // order that the tests expect.
        std::set<std::string> names_here;
        for (const auto& [matcher, edge] : edges) {
            // By now all links are made and both ends of an edge have the same representative, so
            // looking at one end is enough. During the linking the answer could still change.
            if (find(edge.first) == root) names_here.insert(matcher);
        }
        group.matchers.assign(names_here.begin(), names_here.end());
        groups.push_back(group);
    }
    return groups;
}

TEST_F(DuplicateScan, LinkingToTheFirstMemberEqualsLinkingEveryPair) {
    // The contents repeat, and all but one are 2 bytes long, so equal bytes, equal sizes with
    // other bytes, and different sizes can all occur.
    const Strings contents = {"aa", "bb", "aa", "cc", "bb", "dddd"};
    const Strings folders = {"One", "Two", "Three"};
    const Strings names = {"Track 01.mp3",    "Track 02.mp3", "track 01.MP3", "Song (1).mp3",
                           "Song - Copy.mp3", "01.mp3",       "x.wav",        "missing.mp3"};
    std::vector<TrackRef> pool;
    // The fixed seed makes a failure repeatable with the same standard library. The results of
    // std::shuffle may differ between libraries.
    std::mt19937 random(7);
    for (const auto& folder : folders) {
        for (const auto& name : names) {
            const std::string path = folder + "/" + name;
            // The file missing.mp3 is not written in any folder, so unmeasured references are in
            // the pool as well. Where the file system ignores case, two of the Track names share
            // one file; both scans read the same disk, so the comparison still holds.
            if (name != "missing.mp3") audio(path, contents[random() % contents.size()]);
            pool.push_back(ref(folder, path));
        }
    }
    for (int round = 0; round < 6; ++round) {
        std::vector<TrackRef> shuffled = pool;
        std::shuffle(shuffled.begin(), shuffled.end(), random);
        // The pool has 3 times 8, or 24 entries, so 8 to 23 of them are kept.
        shuffled.resize(8 + random() % (shuffled.size() - 8));
        // Repeats one entry, so each round has the same crate and path at least twice.
        shuffled.push_back(shuffled[random() % shuffled.size()]);
        TrackRefs input;
        for (const TrackRef& track : shuffled) input.add(track.crate, track.path);
        const Resolver resolve = make_resolve(music.path().string());
        for (bool deep : {false, true}) {
            EXPECT_EQ(scan(input, resolve, deep), scan_with_all_pairs(input, resolve, deep))
                << "round " << round << (deep ? " deep" : "");
        }
        // The same input without a resolver leaves the name rules alone to form the groups.
        EXPECT_EQ(scan(input), scan_with_all_pairs(input, {}, false)) << "round " << round;
    }
}

// Content joins 0, 5 and 6 under 0 first; the normalised buckets "song" (1, 6), "pad" (2, 4)
// and "tune" (3, 5), each of one size, must then link bucket by bucket, which leaves 3 as the
// representative of the large group and puts it after the group of 2.
TEST_F(DuplicateScan, BucketsLinkInTheOrderOfTheirFirstMembers) {
    const Strings names = {"other.mp3", "Song 1.mp3", "Pad 1.mp3", "Tune 1.mp3",
                           "Pad 2.mp3", "Tune 2.mp3", "Song 2.mp3"};
    // The texts "same", "1111" and "3333" are all 4 bytes long, so the normalised names of Song
    // and Tune can link. The two Pad files have 2 bytes each.
    const Strings contents = {"same", "1111", "22", "3333", "44", "same", "same"};
    TrackRefs refs;
    for (std::size_t i = 0; i < names.size(); ++i) {
        audio(names[i], contents[i]);
        refs.add("A", names[i]);
    }
    // With 5 and 6 under 0, the song bucket puts 0 under 1, and the tune bucket then puts 1 under
    // 3. If tune came first, 0 would go under 3 and 3 under 1, and the large group would move
    // ahead of the Pad group at 2.
    const auto groups = run(refs, true);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].tracks.path(0), "Pad 1.mp3");
    // The members are positions 0, 1, 3, 5 and 6, all but the two Pad files.
    EXPECT_EQ(groups[1].tracks.size(), 5u);
    EXPECT_EQ(groups, scan_with_all_pairs(refs, make_resolve(music.path().string()), true));
}

TEST(TrackRefsOfCrates, NamesEachReferenceAfterItsCrateFile) {
    OrderedMap<std::string, std::vector<std::string>> crates;
    // The tracks stand in the order b, a and must come out that way. The "%%" stays in the crate's
    // name, and just the extension is cut, in whatever case it is written.
    crates.set("House%%Deep.crate", {"b.mp3", "a.mp3"});
    crates.set("Empty.crate", {});
    crates.set("Loud.CRATE", {"a.mp3"});
    EXPECT_EQ(track_refs_of_crates(crates),
              (TrackRefs{ref("House%%Deep", "b.mp3"), ref("House%%Deep", "a.mp3"),
                         ref("Loud", "a.mp3")}));
}

TEST(ScanCrates, MeasuresTracksUnderTheMusicRoot) {
    TempDir music;
    write_sized_file(music / "House/a.mp3", 3);
    OrderedMap<std::string, std::vector<std::string>> crates;
    crates.set("House.crate", {"House/a.mp3"});
    crates.set("Best.crate", {"House/a.mp3"});
    // The references follow the order in which the crates were set, House before Best, not the
    // alphabet. Content is not among the matchers, so the scan measures the file without comparing
    // bytes.
    EXPECT_EQ(scan_crates(crates, music.path().string()),
              (std::vector<DuplicateGroup>{{{"filename", "filename_size", "normalized"},
                                            {sized(ref("House", "House/a.mp3"), 3),
                                             sized(ref("Best", "House/a.mp3"), 3)}}}));
}

}  // namespace
}  // namespace tarvel
