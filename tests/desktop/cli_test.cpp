/*
 * Pins down how an argument list becomes one of two results: a Cli with the option values, or a
 * CliExit with a status and the text for each output stream. Help and version requests give status
 * 0 and text in out; usage errors give status 2 and text in err. Where the kind of result is in
 * question, the tests check which alternative the variant holds before reading it, since std::get
 * throws on the wrong one.
 */
#include "desktop/cli.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::desktop {
namespace {

TEST(Cli, ReadsTheThreeLongOptionsInEitherForm) {
    auto parsed = parse_cli({"--turso-database-url", "libsql://db.example", "--turso-auth-token=tok",
                             "--artifact-root", "/data/artifacts"});
    ASSERT_TRUE(std::holds_alternative<Cli>(parsed));
    const Cli& cli = std::get<Cli>(parsed);
    EXPECT_EQ(cli.turso_database_url, "libsql://db.example");
    EXPECT_EQ(cli.turso_auth_token, "tok");
    EXPECT_EQ(cli.artifact_root, std::filesystem::path("/data/artifacts"));

    auto none = parse_cli({});
    ASSERT_TRUE(std::holds_alternative<Cli>(none));
    EXPECT_FALSE(std::get<Cli>(none).turso_database_url || std::get<Cli>(none).turso_auth_token ||
                 std::get<Cli>(none).artifact_root);
}

TEST(Cli, HelpAndVersionGoToStandardOutputWithStatusZero) {
    for (const char* request : {"--help", "--version", "-h", "-V"}) {
        SCOPED_TRACE(request);
        // The request comes after a complete option, so it must win over values already read.
        auto parsed = parse_cli({"--artifact-root", "x", request});
        ASSERT_TRUE(std::holds_alternative<CliExit>(parsed));
        const CliExit& exit = std::get<CliExit>(parsed);
        EXPECT_EQ(exit.status, 0);
        EXPECT_TRUE(exit.err.empty());
        EXPECT_FALSE(exit.out.empty());
    }
    const std::string help = std::get<CliExit>(parse_cli({"--help"})).out;
    for (const char* part : {"orvane desktop trends app", "Usage: orvane [OPTIONS]",
                             "--turso-database-url <TURSO_DATABASE_URL>",
                             "Turso/libSQL database URL (or TURSO_DATABASE_URL env var)",
                             "--turso-auth-token <TURSO_AUTH_TOKEN>", "Turso auth token (or TURSO_AUTH_TOKEN env var)",
                             "--artifact-root <ARTIFACT_ROOT>",
                             "Root directory for persisted JSON artifacts (or ORVANE_ARTIFACT_ROOT env var)"}) {
        // Looking for parts leaves the spacing and line breaks of the help free, while the version
        // text below is compared whole, newline included.
        EXPECT_NE(help.find(part), std::string::npos) << part;
    }
    EXPECT_EQ(std::get<CliExit>(parse_cli({"--version"})).out, "orvane 2026.57.0\n");
    EXPECT_EQ(std::get<CliExit>(parse_cli({"-V"})).out, "orvane 2026.57.0\n");
    EXPECT_EQ(std::get<CliExit>(parse_cli({"-h"})).out, help);
    EXPECT_NE(help.find("-h, --help"), std::string::npos) << help;
    EXPECT_NE(help.find("-V, --version"), std::string::npos) << help;
}

TEST(Cli, UsageErrorsExitTwoWithTheErrorAndUsageOnStandardError) {
    // An option does not take a following option as its value, so "--turso-database-url" before
    // "--artifact-root" lacks one. An empty value is refused in both forms, and a repeated option
    // is an error instead of the last one winning.
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"--turso-d", "x"},  // no abbreviations
        {"positional"},
        {"--artifact-root", "a", "--artifact-root", "b"},
        {"--turso-database-url"},
        {"--turso-database-url", "--artifact-root", "x"},
        {"-x"},
        {"-hV"},
        {"--", "extra"},
        {"--artifact-root="},
        {"--artifact-root", ""},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
        auto parsed = parse_cli(args);
        ASSERT_TRUE(std::holds_alternative<CliExit>(parsed));
        const CliExit& exit = std::get<CliExit>(parsed);
        EXPECT_EQ(exit.status, 2);
        EXPECT_TRUE(exit.out.empty());
        // rfind with position 0 tries only the start, so the message must begin with this text.
        EXPECT_EQ(exit.err.rfind("error: ", 0), 0u) << exit.err;
        EXPECT_NE(exit.err.find("Usage: orvane [OPTIONS]"), std::string::npos);
    }
}

TEST(Cli, AnUnknownOptionIsNamedWithoutTheValueGivenWithIt) {
    const CliExit exit = std::get<CliExit>(parse_cli({"--turso-auth-tokn=s3cret"}));
    // The value may be a token, and standard error often ends up in logs, so the message names the
    // option alone.
    EXPECT_EQ(exit.err.find("s3cret"), std::string::npos) << exit.err;
    EXPECT_NE(exit.err.find("'--turso-auth-tokn'"), std::string::npos) << exit.err;
}

}  // namespace
}  // namespace orvane::desktop
