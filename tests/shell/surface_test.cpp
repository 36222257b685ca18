// The registered command surface against the command list in tests/data:
// every listed command bound by its module, with its arguments and its reply,
// and no other.
#include <gtest/gtest.h>

#include <fstream>
#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "dispatch/dispatcher.hpp"

namespace corvane::testing {
namespace {

// One row of the list, held in the same wording the bindings use, so that slips can compare the
// two as plain text. The arguments keep their order because they are matched by position; injected
// state is a set because its order doesn't count.
struct Listed {
  std::string mode;
  std::string binding;  // sync, sync_blocking, sync_on, async or async_on
  std::string module;
  std::vector<std::pair<std::string, std::string>> args;  // key, type
  std::set<std::string> injected;
  std::string reply;
};

// The list's reply column as the binding labels it: notes in parentheses
// are for readers, "list of `X`" is a list of records.
std::string reply_type(std::string column) {
  // The optional space goes with the note, since replies are compared exactly: "text (may be
  // empty)" becomes "text". The pattern takes no nested parentheses, so a note inside a note would
  // leave its outer part behind.
  column = std::regex_replace(column, std::regex(R"( ?\([^()]*\))"), "");
  column = std::regex_replace(column, std::regex("list of texts"), "list of text");
  return std::regex_replace(column, std::regex("list of `"), "list of record `");
}

// Keeps empty pieces, so a blank column doesn't shift those after it: "a", tab, tab, "b" gives
// "a", "" and "b". Empty input gives one empty piece. The separator must not be empty, or the
// search would never advance.
std::vector<std::string> split(const std::string& s, const std::string& sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + sep.size();
  }
}

// Searches for known names anywhere in the column and ignores other text. A new kind of injected
// state needs its own line here, or slips reports a difference for the commands that take it.
std::set<std::string> injected_names(const std::string& column) {
  std::set<std::string> out;
  if (column.find("`AppState`") != std::string::npos) out.insert("AppState");
  if (column.find("application handle") != std::string::npos) out.insert("application handle");
  if (column.find("`NativeSpeechRecognizer`") != std::string::npos) out.insert("NativeSpeechRecognizer");
  return out;
}

std::map<std::string, Listed> read_list() {
  std::ifstream in(std::string(CORVANE_TEST_DATA) + "/commands.tsv");
  EXPECT_TRUE(in) << "commands.tsv missing";
  std::map<std::string, Listed> out;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    auto cols = split(line, "\t");
    EXPECT_GE(cols.size(), 5u) << line;
    // A failed EXPECT doesn't stop the function, so this keeps a short row from being indexed past
    // its end.
    if (cols.size() < 5) continue;
    Listed l{cols[1], cols.size() > 6 ? cols[6] : "", cols[2], {}, injected_names(cols[4]),
             cols.size() > 5 ? reply_type(cols[5]) : ""};
    if (cols[3] != "none") {
      for (const auto& piece : split(cols[3], "; ")) {
        auto colon = piece.find("`: ");
        EXPECT_TRUE(piece.starts_with("`") && colon != std::string::npos) << piece;
        // For "`config`: text" the mark is found at 7: the key is the 6 characters from 1,
        // "config", and the type starts at 10, "text".
        l.args.emplace_back(piece.substr(1, colon - 1), piece.substr(colon + 3));
      }
    }
    EXPECT_TRUE(out.emplace(cols[0], std::move(l)).second) << "listed twice: " << cols[0];
  }
  return out;
}

// Every way a binding differs from its line in the list, one text each.
std::vector<std::string> slips(const std::vector<dispatch::CommandInfo>& surface,
                               const std::map<std::string, Listed>& listed) {
  // Walks the bound commands only, so a listed command that nobody binds gives no text here; the
  // test's count and its sets by module catch that. The texts follow the surface's order.
  std::vector<std::string> out;
  auto differ = [&](const std::string& name, const std::string& what, const std::string& bound,
                    const std::string& list) {
    if (bound != list) out.push_back(name + " " + what + ": bound " + bound + ", listed " + list);
  };
  for (const auto& info : surface) {
    auto it = listed.find(info.name);
    if (it == listed.end()) {
      out.push_back(info.name + ": not in the list");
      continue;
    }
    const Listed& l = it->second;
    differ(info.name, "module", info.module, l.module);
    differ(info.name, "mode", info.mode == dispatch::Mode::Sync ? "sync" : "async", l.mode);
    differ(info.name, "binding", dispatch::kind_name(info.kind), l.binding);
    std::vector<std::pair<std::string, std::string>> args;
    std::set<std::string> injected;
    for (const auto& p : info.params) {
      // A parameter without a key is injected state; the others are arguments the caller passes.
      if (p.key.empty()) injected.insert(p.type);
      else args.emplace_back(p.key, p.type);
    }
    differ(info.name, "argument count", std::to_string(args.size()), std::to_string(l.args.size()));
    // Stops at the shorter side, as the count was compared above. One argument missing in the
    // middle also shows as differences at the positions after it.
    for (std::size_t i = 0; i < std::min(args.size(), l.args.size()); ++i) {
      differ(info.name, "argument " + std::to_string(i), args[i].first, l.args[i].first);
      differ(info.name, "type of " + args[i].first, args[i].second, l.args[i].second);
    }
    if (injected != l.injected) out.push_back(info.name + ": injected state differs");
    differ(info.name, "reply", info.reply, l.reply);
  }
  return out;
}

std::vector<dispatch::CommandInfo> bound_surface() {
  dispatch::Bindings bindings;
  dispatch::bind_all_command_modules(bindings);
  return bindings.surface();
}

TEST(CommandSurface, MatchesTheListForEveryBuiltModule) {
  auto listed = read_list();
  const auto surface = bound_surface();
  EXPECT_EQ(surface.size(), listed.size());
  auto modules = dispatch::command_module_names();
  // Without modules the loop below would pass having checked nothing.
  ASSERT_FALSE(modules.empty());
  EXPECT_EQ(slips(surface, listed), std::vector<std::string>{});

  std::map<std::string, std::set<std::string>> bound_by_module;
  for (const auto& info : surface) bound_by_module[info.module].insert(info.name);
  for (const auto& module : modules) {
    std::set<std::string> want;
    for (const auto& [name, l] : listed)
      if (l.module == module) want.insert(name);
    // Compares both ways and names the commands; a module with nothing bound yields an empty set
    // here.
    EXPECT_EQ(bound_by_module[module], want) << "module " << module;
  }
}

// Slips planted in the list: a wrong reply, a wrong record argument, a wrong
// mode, a title lookup moved onto the commands' thread.
TEST(CommandSurface, ASlipInTheListIsNamed) {
  // The slips go into this test's own copy of the list. A command renamed or removed there makes
  // at() throw, so these rows must follow the list.
  auto listed = read_list();
  listed.at("get_obs_status").reply = "record `ObsStreamStatus`";
  listed.at("connect_obs").args.at(0).second = "record `ObsConfigData`";
  listed.at("get_task_data").mode = "async";
  // Only the binding is changed, not the mode, so a single text is expected for this command.
  listed.at("add_to_queue").binding = "sync";
  EXPECT_EQ(slips(bound_surface(), listed),
            (std::vector<std::string>{
                "add_to_queue binding: bound sync_blocking, listed sync",
                "connect_obs type of config: bound record `OBSConnectionConfig`, listed record `ObsConfigData`",
                "get_obs_status reply: bound record `ObsStatus`, or an error text, listed record `ObsStreamStatus`",
                "get_task_data mode: bound sync, listed async"}));
}

}  // namespace
}  // namespace corvane::testing
