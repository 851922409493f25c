/*
 * Checks how raw filter values, here drone names, are gathered into named groups and how those
 * groups widen a library search. The helpers that normalise, deduplicate and build ids are tested
 * first, without a database. The group tests then save, rename, list and remove groups, and read
 * the alias table directly to see what was stored. The last tests carry the same groups into the
 * video query and the raw drone examples. An alias that leaves its group keeps its row without a
 * group id, and an ignored alias stays out of the search until it is saved again.
 */
#include "core/filter_canonicalization.hpp"

#include <gtest/gtest.h>

#include "library_fixture.hpp"

namespace orvane::core::filter_canonicalization {
namespace {

TEST(CanonicalHelpersTest, DimensionsAliasesAndIdentifiers) {
    EXPECT_EQ(normalize_dimension(" Drone_Name ").value(), "drone_name");
    // Case and outer spaces are repaired, but inner spaces, hyphens and non-ASCII letters are
    // refused.
    for (const char* bad : {"", "drone name", "drone-name", "drönename"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(normalize_dimension(bad).error(), "Filter canonicalization dimension must be a non-empty snake_case key.");
    }
    // "Quad A" and " quad_a " normalise to the same text, so the first spelling stays; the blank
    // entry is dropped and the result is sorted.
    EXPECT_EQ(dedup_raw_aliases({"Quad A", " quad_a ", "Bee", "  "}), (std::vector<std::string>{"Bee", "Quad A"}));
    EXPECT_EQ(canonical_group_id("drone_name", "five 33"), "drone_name:five-33");
    // Characters outside ASCII are left out of the id, so different names can arrive at the same
    // one, and a name made of them alone leaves nothing after the colon.
    EXPECT_EQ(canonical_group_id("drone_name", "café racer"), "drone_name:caf-racer");
    EXPECT_EQ(canonical_group_id("drone_name", "ÄÖ"), "drone_name:");
}

class CanonicalGroupsTest : public testing::LibraryFixture {
protected:
    // Hands the result back unchecked, because several tests are after the error.
    Result<CanonicalFilterGroup> save(const std::string& name, std::vector<std::string> values,
                                      const std::string& source = "manual") {
        return save_canonical_group({"drone_name", name, std::move(values), source}, location());
    }
    // Describes an alias row as "raw|group|status|source", with "-" for no group, or "missing" if
    // there is no such row. The argument is the normalised form, lower case with spaces: "quad a"
    // stands for "QUAD-A".
    std::string alias_state(const std::string& normalized) {
        auto rows = db().query(
            "SELECT raw_value, COALESCE(group_id, '-'), status, source FROM filter_value_aliases WHERE "
            "normalized_value = ?1",
            {normalized});
        if (!rows || !(*rows)->step().value_or(false)) return "missing";
        return (*rows)->read_text(0).value() + "|" + (*rows)->read_text(1).value() + "|" +
               (*rows)->read_text(2).value() + "|" + (*rows)->read_text(3).value();
    }
    // Takes queries whose first row starts with an integer, such as COUNT(*), which gives a row
    // even for an empty table.
    std::int64_t count(std::string_view sql) {
        auto rows = db().query(sql);
        EXPECT_TRUE(rows && (*rows)->step().value_or(false));
        return (*rows)->read_int64(0).value();
    }
};

TEST_F(CanonicalGroupsTest, SaveCreatesRenamesAndDetaches) {
    auto listed = list_canonical_groups(location(), "drone_name");
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_TRUE(listed->empty());  // and the tables now exist

    // The first three values normalise to "quad a" and are stored once, under the first spelling.
    // The name is trimmed but keeps its case, while the id is built from the lower-case form.
    auto created = save("  Five 33 ", {"Quad A", "quad_a", "QUAD-A", "Bee"});
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(*created, (CanonicalFilterGroup{"drone_name:five-33", "drone_name", "Five 33", {"Bee", "Quad A"}}));
    EXPECT_EQ(alias_state("quad a"), "Quad A|drone_name:five-33|active|manual");

    // One known alias brings the group along: same id, new name, exactly the given aliases.
    auto renamed = save("Five Thirty-Three", {"Bee", "Wasp"}, "ai");
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_EQ(*renamed,
              (CanonicalFilterGroup{"drone_name:five-33", "drone_name", "Five Thirty-Three", {"Bee", "Wasp"}}));
    // Left out of the second save, this alias lost its group but not its row, and it took over the
    // source of the save that dropped it.
    EXPECT_EQ(alias_state("quad a"), "Quad A|-|active|ai");

    exec("UPDATE filter_value_aliases SET status = 'ignored' WHERE normalized_value = 'quad a'");
    // Naming an ignored alias in a save makes it active again and puts it back in the group; Wasp,
    // no longer named, drops out.
    ASSERT_TRUE(save("Five Thirty-Three", {"Bee", "Quad A"}));
    EXPECT_EQ(alias_state("quad a"), "Quad A|drone_name:five-33|active|manual");

    listed = list_canonical_groups(location(), " Drone_Name ");
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].raw_values, (std::vector<std::string>{"Bee", "Quad A"}));
}

TEST_F(CanonicalGroupsTest, ValidationAndConflictsWriteNothing) {
    // Called directly because save() fixes the dimension to drone_name.
    EXPECT_EQ(save_canonical_group({"drone-name", "X", {"a"}, "manual"}, location()).error(),
              "Filter canonicalization dimension must be a non-empty snake_case key.");
    // A name of separators alone normalises to nothing and counts as empty, and the same goes for
    // the raw values below.
    EXPECT_EQ(save(" -- ", {"a"}).error(), "Canonical filter group display name is required.");
    EXPECT_EQ(save("X", {" ", "_"}).error(), "At least one raw filter value is required for a canonical group.");

    ASSERT_TRUE(save("Five 33", {"Quad A"}));
    ASSERT_TRUE(save("Alpha", {"Quad A"}));  // renames drone_name:five-33 to Alpha
    // Bee is not an alias of the existing group, so this save tries to create a second one. The
    // ids differ, as the first group kept drone_name:five-33, but "alpha" and "Alpha" normalise to
    // the same name, and that must be unique.
    auto clash = save("alpha", {"Bee"});
    ASSERT_FALSE(clash);
    // rfind with position 0 tests for a prefix, which leaves the rest of SQLite's message open.
    EXPECT_EQ(clash.error().rfind("Failed saving canonical filter group: UNIQUE constraint failed", 0), 0u)
        << clash.error();
    EXPECT_EQ(count("SELECT COUNT(*) FROM filter_canonical_groups"), 1);
    EXPECT_EQ(alias_state("bee"), "missing");
}

TEST_F(CanonicalGroupsTest, CollidingIdentifiersKeepGroupsApart) {
    auto first = save("Café Racer", {"racer one"});
    auto second = save("Caf Racer", {"racer two"});
    ASSERT_TRUE(first && second) << (first ? second.error() : first.error());
    EXPECT_EQ(first->group_id, "drone_name:caf-racer");
    // Both names reduce to caf-racer, but they are different names, so the second group gets a
    // numbered id instead of merging with the first.
    EXPECT_EQ(second->group_id, "drone_name:caf-racer-2");
    auto listed = list_canonical_groups(location(), "drone_name");
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    // The list does not follow the order of saving: "Caf Racer", saved second, comes first.
    EXPECT_EQ((*listed)[0].raw_values, (std::vector<std::string>{"racer two"}));
    EXPECT_EQ((*listed)[1].display_name, "Café Racer");
    EXPECT_EQ((*listed)[1].raw_values, (std::vector<std::string>{"racer one"}));
}

TEST_F(CanonicalGroupsTest, RemoveUnassignsAliasesAndReportsUnknownGroups) {
    ASSERT_TRUE(save("Five 33", {"Quad A", "Bee"}));
    EXPECT_EQ(remove_canonical_group({"  ", "manual"}, location()).error(), "Canonical filter group id is required.");
    // The id is trimmed before the lookup. The group goes, while its aliases stay without a group
    // and take the source given here.
    auto removed = remove_canonical_group({" drone_name:five-33 ", "ai"}, location());
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(alias_state("bee"), "Bee|-|active|ai");
    EXPECT_EQ(remove_canonical_group({"drone_name:five-33", "manual"}, location()).error(),
              "Canonical filter group 'drone_name:five-33' was not found.");
    EXPECT_EQ(alias_state("bee"), "Bee|-|active|ai");  // the failed remove rolled back
}

class ResolveAliasesTest : public testing::LibraryFixture {};

TEST_F(ResolveAliasesTest, SelectedGroupsBringInTheirActiveAliases) {
    create_library_tables();
    add_run({.video_id = "v1", .run_id = "r1", .drone_name = "quad_alpha"});
    add_run({.video_id = "v2", .run_id = "r1", .drone_name = "QA-1"});
    add_run({.video_id = "v3", .run_id = "r1", .drone_name = "Junk"});
    add_run({.video_id = "v4", .run_id = "r1", .drone_name = "Other"});
    ASSERT_TRUE(save_canonical_group({"drone_name", "Five 33", {"quad_alpha", "QA-1", "Junk"}, "manual"}, location()));
    exec("UPDATE filter_value_aliases SET status = 'ignored' WHERE normalized_value = 'junk'");

    // Runs the whole video query with a drone filter and sorts the ids, so the checks do not
    // depend on row order. A failed query is recorded and then treated as an empty result.
    auto ids = [&](std::vector<std::string> drones) {
        LibraryFilterSelection selection;
        selection.drone_names = std::move(drones);
        auto rows = service::fetch_filtered_videos(location(), selection);
        EXPECT_TRUE(rows) << rows.error();
        std::vector<std::string> out;
        for (const auto& row : rows.value_or(std::vector<service::VideoRunRow>{})) out.push_back(row.video_id);
        std::sort(out.begin(), out.end());
        return out;
    };
    // The group name matches in any spelling that normalises alike and expands to quad_alpha and
    // QA-1, giving v1 and v2. Junk is in the group too but ignored, so v3 stays out.
    EXPECT_EQ(ids({"FIVE 33"}), (std::vector<std::string>{"v1", "v2"}));
    EXPECT_EQ(ids({"five-33"}), (std::vector<std::string>{"v1", "v2"}));
    EXPECT_EQ(ids({"qa 1"}), (std::vector<std::string>{"v2"}));  // a raw value, not its siblings
    EXPECT_EQ(ids({"junk"}), (std::vector<std::string>{"v3"}));   // ignored: only the value itself
    // Entries that normalise to nothing are dropped, and a filter with none left does not restrict
    // the search, so all four videos return.
    EXPECT_EQ(ids({" ", "--"}).size(), 4u);

    LibraryFilterSelection selection;
    selection.drone_names = {"Quad Alpha"};
    auto cte = resolve_canonical_aliases(db(), selection);
    ASSERT_TRUE(cte) << cte.error();
    // Looks into the generated SQL, where the selected value must appear in its normalised form.
    EXPECT_NE(cte->find("IN ('quad alpha')"), std::string::npos) << *cte;
}

TEST_F(ResolveAliasesTest, RawDroneExamplesMatchTheExactNameAndCapTheCount) {
    create_library_tables();
    // Makes more matching runs than the cap allows. Creation times rise with the index, so the
    // newest run is index 24, "v124".
    for (int index = 0; index < 25; ++index) {
        add_run({.video_id = "v" + std::to_string(100 + index), .run_id = "r1",
                 .created_at = std::to_string(1700000000 + index), .drone_name = " Bee "});
    }
    add_run({.video_id = "w1", .run_id = "r1", .drone_name = "Wasp"});
    ASSERT_TRUE(save_canonical_group({"drone_name", "Insects", {"Bee", "Wasp"}, "manual"}, location()));
    struct Case {
        std::size_t max;
        std::size_t want;
    };
    // The requested count is held between 1 and 20: 0 becomes 1, 5 stays, and 50 gives 20 although
    // 25 runs match.
    for (const auto& c : {Case{0, 1}, Case{5, 5}, Case{50, 20}}) {
        auto rows = load_raw_drone_examples(location(), "bee", c.max);
        ASSERT_TRUE(rows) << rows.error();
        EXPECT_EQ(rows->size(), c.want);
        if (!rows->empty()) {
            EXPECT_EQ(rows->front().video_id, "v124");  // newest first
        }
    }
    exec("DROP TABLE videos");
    auto rows = load_raw_drone_examples(location(), "WASP", 5);
    ASSERT_TRUE(rows) << rows.error();
    // Bee's 25 runs share a group with Wasp; had the group been expanded, five rows would come
    // back instead of one.
    ASSERT_EQ(rows->size(), 1u);
    // With the videos table gone, the video id stands in for the file name and the path is left
    // empty.
    EXPECT_EQ(rows->front().input_file_name, "w1");
    EXPECT_EQ(rows->front().input_path, std::nullopt);
}

}  // namespace
}  // namespace orvane::core::filter_canonicalization
