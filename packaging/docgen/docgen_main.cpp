// varnolink-docgen: writes the shell completions, the manual page, or the
// grammar as JSON, all from the grammar table that drives the parser and the
// help, so that none of them can drift from the program.
#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "bash_completion.hpp"
#include "fish_completion.hpp"
#include "grammar_json.hpp"
#include "main/cli_grammar.hpp"
#include "main/config.hpp"
#include "man_page.hpp"
#include "zsh_completion.hpp"

namespace {

using namespace varnolink;

constexpr std::string_view usage_text =
    "Usage: varnolink-docgen <bash|zsh|fish|man|grammar-json> <OUTPUT>\n"
    "Writes the document to OUTPUT, or to standard output when OUTPUT is -.\n";

// Maps the kind given on the command line to its generator. An unknown kind gives nullopt, which
// main reports as a usage error.
std::optional<std::string> render(std::string_view kind) {
    const ProgramSpec& program = program_grammar();
    if (kind == "bash") return docgen::bash_completion(program);
    if (kind == "zsh") return docgen::zsh_completion(program);
    if (kind == "fish") return docgen::fish_completion(program);
    if (kind == "grammar-json") return docgen::grammar_json(program);
    if (kind == "man") {
        // The manual page quotes the default relay address and inspector port, which are not in
        // the grammar, so they are passed in separately.
        const Config defaults = Config::defaults();
        return docgen::man_page(program, {.default_server = defaults.server_addr,
                                          .default_inspector_port = defaults.inspector_port});
    }
    return std::nullopt;
}

bool write_output(const std::string& path, const std::string& text) {
    if (path == "-") return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    // Binary mode keeps each line end as the single "\n" the generators wrote, also on Windows.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    // Closing flushes the buffered text and records a failure in the stream state. Without it the
    // test below could miss an error that shows up only on the final write. A failed open is
    // caught by the same test.
    file.close();
    return static_cast<bool>(file);
}

}  // namespace

// Returns 2 for a wrong command line and 1 when the output cannot be written, so a build can tell
// them apart. The document is rendered before the output is opened, so an unknown kind leaves an
// existing file untouched.
int main(int argc, char** argv) {
    if (argc != 3) {
        fmt::print(stderr, "{}", usage_text);
        return 2;
    }
    const auto text = render(argv[1]);
    if (!text) {
        fmt::print(stderr, "varnolink-docgen: unknown document '{}'\n{}", argv[1], usage_text);
        return 2;
    }
    if (!write_output(argv[2], *text)) {
        fmt::print(stderr, "varnolink-docgen: cannot write {}: {}\n", argv[2],
                   std::strerror(errno));
        return 1;
    }
    return 0;
}
