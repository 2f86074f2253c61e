/*
 * Compiles filter lists and hosts files into a container's rule section and writes the results.
 * The lists are first read into one importer, whose outcome is encoded as a section and set into a
 * base container. Everything up to that base is read or built in memory, so a failure there leaves
 * the disk untouched. Output files follow in a fixed order, and the summary is printed only once
 * they have all been written.
 */
#include "cli/filter_compile.h"

#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "cli/database_options.h"
#include "cli/printable.h"
#include "files/file_reading.h"
#include "rules/container_output.h"
#include "rules/filter_section.h"
#include "rules/list_import.h"
#include "rules/rule_map.h"

namespace urldb::cli {

const Option kAdblockOption{"--adblock", Option::repeated, "LIST",
                            "compile the network filters of this filter list"};
const Option kHostsOption{"--hosts", Option::repeated, "LIST",
                          "compile this hosts file or plain domain list"};
const Option kReportOption{"--report", Option::value, "FILE",
                           "write every skipped line with its reason to FILE"};

namespace {

// "list.txt:12\tcategory: detail\ttext", one line per skipped line.
std::string reportText(const rules::ImportedLists& lists) {
  std::string out;
  for (const rules::SkippedLine& s : lists.skipped) {
    // The tabs and the newline are added outside printable(), so a skipped line holding a line
    // break still takes one line of the report.
    out += printable(s.source) + ":" + std::to_string(s.line) + "\t" +
           std::string(rules::categoryName(s.reason.category)) + ": " + printable(s.reason.detail) + "\t" +
           printable(s.text) + "\n";
  }
  return out;
}

}  // namespace

bool namesFilterLists(const Arguments& args) {
  return !args.values(kAdblockOption.name).empty() || !args.values(kHostsOption.name).empty();
}

int compileFilterLists(const Arguments& args, const std::string& outPath) {
  rules::ListImporter importer;
  auto addAll = [&](const Option& option, rules::ListFormat format) -> std::string {
    for (const std::string& path : args.values(option.name)) {
      std::string text;
      // The first unreadable file ends the run, even if earlier lists were already imported.
      if (const files::ReadFailure failure = files::readWholeFile(path, text); failure != files::ReadFailure::none)
        return "cannot read " + inQuotes(path) + ": it " + files::readFailureText(failure);
      importer.addList(format, path, text);
    }
    return {};
  };
  if (std::string problem = addAll(kAdblockOption, rules::ListFormat::adblock); !problem.empty())
    return args.failure(problem);
  // Hosts files share the importer with the adblock lists, so finish() must wait until both groups
  // have been added.
  if (std::string problem = addAll(kHostsOption, rules::ListFormat::hosts); !problem.empty())
    return args.failure(problem);
  rules::ImportedLists lists = importer.finish();
  const std::string summary = lists.summary();

  dbtools::Bytes section;
  std::string error;
  if (!rules::encodeFilterSection(lists, section, error)) return args.failure(error);
  std::vector<uint8_t> base;
  try {
    // Read before the report is written, so that an unusable base leaves no output at all.
    base = rules::readBaseContainer(args.valueOr("--base", ""), modulePathOf(args));
  } catch (const std::exception& e) {
    return args.failure(e.what());
  }
  // The report first: when it cannot be written, nothing is. Then the
  // container, with any older map beside it removed first, so that a map
  // never names the rules of another container; then its own map.
  if (const auto report = args.value(kReportOption.name)) {
    const std::string text = reportText(lists);
    try {
      // The span only views the characters of text, which therefore has to stay alive through the
      // call.
      rules::writeFileReplacing(*report, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    } catch (const std::exception& e) {
      return args.failure(e.what());
    }
  }
  const std::string mapPath = rules::ruleMapPathFor(outPath);
  try {
    // Built in memory before the old map is removed: if the base cannot take the section, the
    // previous container and its map both stay.
    const std::vector<uint8_t> container = rules::replaceRuleSection(base, section);
    std::error_code ec;
    // A missing map, as on a first compile, is no error here.
    std::filesystem::remove(mapPath, ec);
    rules::writeFileReplacing(outPath, container);
  } catch (const std::exception& e) {
    return args.failure(e.what());
  }
  // The new container is already in place by now; a failure here is reported without undoing it.
  if (!rules::writeRuleMapFile(mapPath, lists.map, error)) return args.failure(error);
  std::cout << summary << "\n";
  return kExitSuccess;
}

}  // namespace urldb::cli
