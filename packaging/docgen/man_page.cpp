/*
 * Writes the manual page as roff text. Names, help lines, the synopsis and the argument lists come
 * from the grammar, the default address and port from the facts passed in, and the longer prose is
 * fixed text in this code. The page is built front to back in one string: heading and name,
 * synopsis, description, one subsection per command, then the remaining sections. Plain text from
 * the grammar goes through roff_escape() once, while text that already holds roff markup is
 * inserted as it is. Every piece ends with a line break, because a roff request is recognised only
 * at the start of a line.
 */
#include "man_page.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string_view>

#include "main/cli_help.hpp"
#include "option_forms.hpp"
#include "roff_text.hpp"

namespace varnolink::docgen {
namespace {

// What a command does beyond its one-line help, in roff. Commands without an
// entry are described by the grammar alone.
struct CommandNotes {
    // Must equal the command's name in the grammar; an entry that matches no command is simply
    // never printed.
    std::string_view command;
    // Inserted without escaping, so it has to be valid roff with its own escapes such as \- for a
    // minus sign. It must also end with a line break, since the next request follows directly.
    std::string_view roff;
};

// This prose is not derived from the grammar. Details in it, such as the relay port or which
// settings are kept, have to be changed here by hand when the program's behaviour changes.
constexpr CommandNotes command_notes[] = {
    {"http", R"(Opens an HTTP tunnel to the local server on 127.0.0.1 at
.IR PORT .
The program connects to the relay, registers the tunnel, prints a banner with
the public address the relay granted, and then prints one line per request
that passes through the tunnel (method, path, status and duration) until the
relay ends the connection.
While the tunnel runs, the web inspector listens on 127.0.0.1 (see
.BR "WEB INSPECTOR" ).
A relay address without a port is completed with the relay port 8640.
)"},
    {"tcp", R"(Opens a raw TCP tunnel to the local service on 127.0.0.1 at
.IR PORT ;
the relay makes it reachable on a public port of its own, shown in the banner.
The relay address is used exactly as written.
TCP tunnels have no traffic log and no web inspector.
)"},
    {"authtoken", R"(Stores the token in the configuration file (see
.BR "CONFIGURATION FILE" ),
creating the file and its folders when needed and keeping the relay address
and the inspector port it already holds.
Tunnels then use the token without
.BR \-\-auth .
)"},
    {"status", R"(Prints the relay address, the token in masked form (or
\(lqNone (Public mode)\(rq), the inspector port and the path of the
configuration file.
It contacts no server and changes nothing.
)"},
};

// An empty view means that the command has no notes. Otherwise the view points into the constant
// table and stays valid.
std::string_view notes_for(std::string_view command) {
    for (const CommandNotes& notes : command_notes) {
        if (notes.command == command) return notes.roff;
    }
    return {};
}

// "\fB\-s\fR, \fB\-\-subdomain\fR \fISUBDOMAIN\fR", or "\fIPORT\fR" for a positional.
std::string argument_tag(const ArgSpec& arg) {
    // A positional has no option forms, so its value name alone is the tag, marked when it may be
    // left out.
    if (arg.positional()) {
        return fmt::format("\\fI{}\\fR{}", roff_escape(arg.value_name),
                           arg.required ? "" : " (optional)");
    }
    std::string out;
    for (const std::string& form : option_forms(arg)) {
        // A comma goes before every form but the first, and the value name follows once after the
        // last form because all forms take the same value.
        if (!out.empty()) out += ", ";
        out += fmt::format("\\fB{}\\fR", roff_escape(form));
    }
    return fmt::format("{} \\fI{}\\fR", out, roff_escape(arg.value_name));
}

// Writes one entry per command: its name in bold, then its arguments on the next input line, which
// roff joins to the same output line. A command with options and one required PORT gives
// "[\fIOPTIONS\fR] \fIPORT\fR" as that second line.
void append_synopsis(std::string& out, const ProgramSpec& program) {
    auto it = std::back_inserter(out);
    const std::string name = roff_escape(program.name);
    out += ".SH SYNOPSIS\n";
    bool first = true;
    for (const CommandSpec& command : program.commands) {
        // Without this break roff would fill the entries into one running paragraph. The first
        // entry follows the heading and needs none.
        if (!first) out += ".br\n";
        first = false;
        fmt::format_to(it, ".B {} {}\n", name, roff_escape(command.name));
        std::string words;
        // One [OPTIONS] stands for all options, however many there are; the command's own section
        // lists them singly.
        const bool has_options = std::any_of(command.args.begin(), command.args.end(),
                                             [](const ArgSpec& arg) { return !arg.positional(); });
        if (has_options) words += "[\\fIOPTIONS\\fR]";
        for (const ArgSpec& arg : command.args) {
            if (!arg.positional()) continue;
            if (!words.empty()) words += ' ';
            const std::string value = fmt::format("\\fI{}\\fR", roff_escape(arg.value_name));
            // Square brackets mark a positional that may be left out, as they do for the options.
            words += arg.required ? value : fmt::format("[{}]", value);
        }
        // A command without arguments gets no second line, since an empty input line would show up
        // as vertical space.
        if (!words.empty()) fmt::format_to(it, "{}\n", words);
    }
    // Help and version are not commands in the loop above, so their two entries are written by
    // hand.
    fmt::format_to(it, ".br\n.B {}\n\\fB\\-h\\fR | \\fB\\-\\-help\\fR\n", name);
    fmt::format_to(it, ".br\n.B {}\n\\fB\\-V\\fR | \\fB\\-\\-version\\fR\n", name);
}

// Writes the subsection for one command: usage line as heading, one-line help, the notes if there
// are any, and then a tagged paragraph for each argument.
void append_command(std::string& out, const ProgramSpec& program, const CommandSpec& command) {
    auto it = std::back_inserter(out);
    // The quotes keep the usage line, which has spaces in it, together as one argument of the
    // heading macro.
    fmt::format_to(it, ".SS \"{}\"\n{}\n", roff_escape(usage_text(program, command)),
                   roff_escape(command.help));
    if (const std::string_view notes = notes_for(command.name); !notes.empty()) {
        // There is no line break after the field because the notes bring their own.
        fmt::format_to(it, ".PP\n{}", notes);
    }
    // Positional arguments first, as the usage line shows them.
    for (const bool positional : {true, false}) {
        // Runs twice over the same arguments, first for the positionals and then for the options,
        // so each group keeps its grammar order without sorting.
        for (const ArgSpec& arg : command.args) {
            if (arg.positional() != positional) continue;
            // After .TP the first line is the tag and the next one the indented body. The tag
            // already holds font changes, so only the help text is escaped here; escaping the tag
            // as well would print its markup.
            fmt::format_to(it, ".TP\n{}\n{}\n", argument_tag(arg), roff_escape(arg.help));
            // The break puts the range on a line of its own below the help text. The numbers are
            // plain text, not taken from the grammar.
            if (arg.field.kind == ValueKind::Port) out += ".br\nA port from 0 to 65535.\n";
        }
    }
    // The built-in help flag is not among the command's arguments, so it is added to each
    // subsection here.
    fmt::format_to(it, ".TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\n{}\n", roff_escape(help_flag_help));
}

}  // namespace

std::string man_page(const ProgramSpec& program, const ManPageFacts& facts) {
    std::string out;
    auto it = std::back_inserter(out);
    const std::string name = roff_escape(program.name);
    std::string title = name;
    // The cast to unsigned char matters: std::toupper is undefined for a negative value, which a
    // plain char can hold.
    for (char& c : title) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string port = std::to_string(facts.default_inspector_port);

    // Lines that start with .\" are roff comments and do not show on the page. .TH needs to come
    // before the first section, as it sets the title, the section number 1 and the header and
    // footer text.
    fmt::format_to(it,
                   ".\\\" Manual page for {0}.\n"
                   ".\\\" Generated from the command-line grammar of {0}; edit the grammar, not "
                   "this file.\n"
                   ".TH {1} 1 \"\" \"{0} {2}\" \"User Commands\"\n"
                   ".SH NAME\n"
                   "{0} \\- {3}\n",
                   name, title, roff_escape(program.version), roff_escape(program.about));
    // Appends to the same string as the iterator, so it has to stand exactly here, between the
    // NAME and DESCRIPTION sections.
    append_synopsis(out, program);

    // In a raw string the backslashes reach roff unchanged, but it is still a format string: {0}
    // is replaced by the name, and a literal brace would have to be doubled. The text starts right
    // after the opening parenthesis so that .SH stands at the start of a line.
    fmt::format_to(it, R"(.SH DESCRIPTION
.B {0}
puts a service that runs on this machine on a public address.
Run it beside a local HTTP server or TCP service that listens on 127.0.0.1:
it connects out to a relay over one TCP connection, registers one tunnel,
prints the public address the relay granted, and carries every connection the
relay accepts for that tunnel to the local service and back, until the relay
ends the connection or the program is interrupted.
.PP
Each option takes exactly one value, written as the next word
.RB ( "\-\-server relay.example.net" )
or joined with an equals sign
.RB ( \-\-server=relay.example.net ).
An option may be given once.
Options given on the command line win over the configuration file, which wins
over the built-in defaults.
.SH COMMANDS
)",
                   name);
    // The block above ends with the COMMANDS heading, so these subsections fall under it, in
    // grammar order. The next block opens a new section and ends them.
    for (const CommandSpec& command : program.commands) append_command(out, program, command);

    // The fields are {0} the program name, {1} and {2} the help texts of the two built-in flags,
    // {3} the default inspector port and {4} the default relay address. {3} is used in the
    // inspector address, the curl example and the sample configuration, so a new default reaches
    // all of them. The limits, paths, endpoints and exit codes in this text are written out by
    // hand and must be kept in step with the program.
    fmt::format_to(it, R"(.SH OPTIONS
.TP
\fB\-h\fR, \fB\-\-help\fR
{1}
.TP
\fB\-V\fR, \fB\-\-version\fR
{2}: the program name and its version.
.SH WEB INSPECTOR
While an
.B http
tunnel runs, a small web server listens on the loopback interface at
.UR http://127.0.0.1:{3}/
.UE
(the port is
.BR \-\-inspect\-port ,
else
.B inspector_port
of the configuration file, else {3}).
Open it in a browser on the same machine.
Its page lists the most recent exchanges, newest first and at most 150, with
method, path, status and duration; selecting one shows the request and response
headers and bodies (bodies are kept up to about 32 KiB).
.B Replay
sends the selected request again, directly to the local service, and lists the
outcome as a new exchange;
.B Clear History
empties the list.
The history lives in memory only and ends with the program.
.PP
The page uses a small JSON interface, also usable with any HTTP client:
.TP
.B GET /api/requests
all recorded exchanges, newest first
.TP
.BI "GET /api/requests/" ID
one exchange, or 404
.TP
.B DELETE /api/requests
clears the history
.TP
.BI "POST /api/replay/" ID
replays an exchange and returns the new one
.TP
.B GET /api/tunnel
the tunnel: its public address (null until the relay has granted it), protocol,
local port, relay, inspector port and start time, and the exchanges, open
streams and bytes in and out counted so far
.TP
.B GET /api/metrics
requests, median and 95th-percentile duration and bytes in and out for each of
the last 300 seconds, oldest first
.TP
.B GET /api/har
the whole history as an HTTP Archive (HAR 1.2) file
.TP
.B POST /api/send
sends a request given as JSON
.RB ( method ,
.BR path ,
.B headers
as [name, value] pairs,
.B body
or null) to the local service the way a replay does, and returns the new exchange
.PP
For example, a script finds the public address with
.B curl \-s 127.0.0.1:{3}/api/tunnel | jq \-r .public_url
.PP
The inspector answers only requests addressed to 127.0.0.1 or localhost, so
that a web page cannot read the captured traffic through a rebound host name.
Calls that send to the local service or clear the history
.RB ( "POST /api/send" ,
.BR "POST /api/replay/" ,
.BR "DELETE /api/requests" )
are refused when a browser says they come from a page of another origin;
.B POST /api/send
also requires the content type application/json.
When its port cannot be bound, a warning is printed on standard error and the
tunnel runs without it.
.SH CONFIGURATION FILE
The per-user file
.I config.toml
keeps the settings that tunnels fall back on.
Its folder depends on the platform:
.TP
Linux and other Unix systems
.IR $XDG_CONFIG_HOME/varnolink/config.toml ,
or
.I ~/.config/varnolink/config.toml
when
.B XDG_CONFIG_HOME
is unset, empty or not an absolute path
.TP
macOS
.I ~/Library/Application Support/com.varnolta.varnolink/config.toml
.TP
Windows
.I %APPDATA%\(rsvarnolta\(rsvarnolink\(rsconfig\(rsconfig.toml
(the roaming application-data folder)
.PP
.B {0} status
prints the exact path.
The file is TOML with three keys at the top level:
.TP
.B server_addr
the relay address, host:port (required; built-in default {4})
.TP
.B auth_token
the authentication token (optional; without it tunnels run in public mode)
.TP
.B inspector_port
the web inspector port, an integer from 0 to 65535 (required; built-in default {3})
.PP
For example:
.PP
.RS
.EX
server_addr = "{4}"
auth_token = "your\-token"
inspector_port = {3}
.EE
.RE
.PP
A missing file, or one that cannot be used as a whole (not TOML, a required key
missing, a value of the wrong type or range), means that the built-in defaults
apply, silently.
Other keys and tables are ignored.
The file holds the token in plain text, so it is written readable and writable
by its owner only, through a temporary file that replaces the old one.
When
.B authtoken
replaces a file that could not be used, the old content is kept in a copy beside
it and the command says where.
.SH ENVIRONMENT
Colour and emphasis on the console follow these switches, in this order:
.TP
.B CLICOLOR_FORCE
set to anything but 0: colour is on, even when standard output is not a terminal.
.TP
.B NO_COLOR
set to any value (and no
.BR CLICOLOR_FORCE ):
colour is off.
.TP
.B CLICOLOR
otherwise colour is on when standard output is a terminal and
.B CLICOLOR
is not 0.
.TP
.BR XDG_CONFIG_HOME ", " HOME
locate the configuration file on Linux and other Unix systems.
.SH EXIT STATUS
.TP
.B 0
The command finished without error; also after help or version, and when the
relay ended a tunnel that it had registered.
.TP
.B 1
The command ended with an error, reported on standard error as
\(lqError: \(rq and its message, followed by any underlying causes.
.TP
.B 2
The command line was rejected or empty.
.SH FILES
.TP
.I config.toml
the configuration file; see
.BR "CONFIGURATION FILE" .
.TP
.I libexec/varnolink/devrelay
under the installation prefix (\fI/usr/libexec/varnolink/devrelay\fR from the
Debian package): a development relay that speaks the same protocol, for trying
.B {0}
out and for tests on one machine.
It is not needed to use
.B {0}
and is not meant to serve the public; run it with
.B \-\-help
for its options.
.SH EXAMPLES
Expose a local web server on port 3000, with the traffic log and the inspector:
.PP
.RS
.EX
{0} http 3000
.EE
.RE
.PP
Ask for a subdomain on another relay:
.PP
.RS
.EX
{0} http 8080 \-s myapp \-\-server relay.example.net
.EE
.RE
.PP
Expose a local database on port 5432 through a requested public port:
.PP
.RS
.EX
{0} tcp 5432 \-\-remote\-port 40123
.EE
.RE
.PP
Save a token, then look at the settings:
.PP
.RS
.EX
{0} authtoken YOUR_TOKEN
{0} status
.EE
.RE
)",
                   name, roff_escape(help_flag_help), roff_escape(version_flag_help), port,
                   roff_escape(facts.default_server));
    return out;
}

}  // namespace varnolink::docgen
