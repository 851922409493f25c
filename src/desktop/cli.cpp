/*
 * Turns the argument list into a filled set of options or into a finished exit with its status and
 * text, printing nothing itself. One option table drives both sides: the help text lays its rows
 * out from it, and the parser looks names up in it and builds its error labels from it. The parser
 * walks the list once, left to right, and stops at the first error. Requests for help or version
 * are remembered during the walk and answered after it.
 */
#include "desktop/cli.hpp"

#include "desktop/app.hpp"

#include <array>
#include <string_view>

namespace orvane::desktop {
namespace {

constexpr std::string_view kCommand = "orvane";
constexpr std::string_view kDescription = "orvane desktop trends app";
constexpr std::string_view kUsage = "Usage: orvane [OPTIONS]";

struct OptionSpec {
    std::string_view name;        // without the leading "--"
    std::string_view value_name;
    std::string_view help;
};

// The order matters: `parse_cli` uses a row's position to pick the field to fill, and position 2
// is the one that refuses an empty value. Moving or inserting a row means changing those places
// too.
constexpr std::array<OptionSpec, 3> kOptions{{
    {"turso-database-url", "TURSO_DATABASE_URL", "Turso/libSQL database URL (or TURSO_DATABASE_URL env var)"},
    {"turso-auth-token", "TURSO_AUTH_TOKEN", "Turso auth token (or TURSO_AUTH_TOKEN env var)"},
    {"artifact-root", "ARTIFACT_ROOT",
     "Root directory for persisted JSON artifacts (or ORVANE_ARTIFACT_ROOT env var)"},
}};

CliExit usage_error(const std::string& message) {
    return {2, {}, "error: " + message + "\n\n" + std::string(kUsage) + "\n\nFor more information, try '--help'.\n"};
}

std::string option_label(const OptionSpec& option) {
    return "--" + std::string(option.name) + " <" + std::string(option.value_name) + ">";
}

}  // namespace

std::string cli_help_text() {
    std::string text = std::string(kDescription) + "\n\n" + std::string(kUsage) + "\n\nOptions:\n";
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& option : kOptions) rows.emplace_back(option_label(option), std::string(option.help));
    rows.emplace_back("-h, --help", "Print help");
    rows.emplace_back("-V, --version", "Print version");
    // The widest label sets the help column, so the padding below can't wrap below zero. The
    // database label is widest at 41 characters, so "-h, --help" with 10 gets 41 - 10 + 2 = 33
    // spaces.
    size_t width = 0;
    for (const auto& row : rows) width = std::max(width, row.first.size());
    for (const auto& [label, help] : rows) {
        text += "      " + label + std::string(width - label.size() + 2, ' ') + help + "\n";
    }
    return text;
}

std::variant<Cli, CliExit> parse_cli(const std::vector<std::string>& arguments) {
    Cli cli;
    std::array<bool, kOptions.size()> seen{};
    bool help = false, version = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        if (arg == "--") {
            // A closing "--" is accepted and ignored; with anything after it, the next argument is
            // reported, since positional arguments don't exist here.
            if (i + 1 < arguments.size())
                return usage_error("unexpected argument '" + arguments[i + 1] + "' found");
            continue;
        }
        // The short forms a pilot tries first.
        if (arg == "-h" || arg == "-V") {
            (arg == "-h" ? help : version) = true;
            continue;
        }
        if (!arg.starts_with("--") || arg.size() == 2) {
            return usage_error("unexpected argument '" + arg + "' found");
        }
        const std::string_view body = std::string_view(arg).substr(2);
        // Without "=" this is `npos`, and the `substr` below then takes the whole body as the
        // name.
        const size_t equals = body.find('=');
        const std::string_view name = body.substr(0, equals);
        if (name == "help" || name == "version") {
            if (equals != std::string_view::npos)
                return usage_error("unexpected value for '--" + std::string(name) + "'");
            (name == "help" ? help : version) = true;
            continue;
        }
        size_t index = 0;
        while (index < kOptions.size() && kOptions[index].name != name) ++index;
        // An unknown option is named without any value given with it, which may be a secret.
        if (index == kOptions.size()) return usage_error("unexpected argument '--" + std::string(name) + "' found");
        const OptionSpec& option = kOptions[index];
        if (seen[index]) return usage_error("the argument '" + option_label(option) + "' cannot be used multiple times");
        seen[index] = true;
        std::string value;
        // The "=" form takes whatever follows, even nothing or a text starting with "--". The
        // separate form refuses a next argument starting with "--" as a missing value, but takes
        // "-h" as a value.
        if (equals != std::string_view::npos) {
            value = std::string(body.substr(equals + 1));
        } else if (i + 1 < arguments.size() && !arguments[i + 1].starts_with("--")) {
            value = arguments[++i];
        } else {
            return usage_error("a value is required for '" + option_label(option) + "' but none was supplied");
        }
        // An empty artifact root would put every artifact in the working folder.
        if (index == 2 && value.empty()) {
            return usage_error("a value is required for '" + option_label(option) + "' but none was supplied");
        }
        switch (index) {
            case 0: cli.turso_database_url = std::move(value); break;
            case 1: cli.turso_auth_token = std::move(value); break;
            default: cli.artifact_root = std::filesystem::path(value); break;
        }
    }
    // Reached after the whole list has parsed, so a bad argument beside "--help" still ends in
    // status 2. Help wins when both were asked for.
    if (help) return CliExit{0, cli_help_text(), {}};
    if (version) return CliExit{0, std::string(kCommand) + " " + std::string(kAppVersion) + "\n", {}};
    return cli;
}

}  // namespace orvane::desktop
