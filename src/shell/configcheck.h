#pragma once
// The configuration check: before a check command does any work, the general settings and the
// five template files it relies on must be in place. One warning per problem goes to the log and
// into a report text; the result says whether the command may run. In report mode (the Config
// Check command) the support mail with the configuration report follows.

#include <QString>

#include <functional>
#include <optional>

namespace tavro {

// The start of the report in check mode.
inline constexpr const char* kConfigReportStart = "The following configuration errors were found \r\n";
// Every warning starts with this.
inline constexpr const char* kConfigWarningPrefix = "GENERAL SETTINGS WARNING -";

enum class TemplateKind { Sub, SubRec, Track, Approve, Reject };

// Where the check reads the register's projects and the template records, and how it mails the
// report. Installed by the start-up; tests install their own.
struct ConfigCheckSources {
    // The register's project lookup: true when the project exists; path is its folder then.
    std::function<bool(const QString& project, QString& path)> GetProjectInfo;
    // The template's file: its PATH followed directly by its FILENAME.
    std::function<QString(TemplateKind kind)> templateFile;
    // The support mail with the configuration report (recipient name, address, body).
    std::function<void(const QString& name, QString& address, const QString& body)> subCreateSupportEmail;
    // The support address (a setting of the installation).
    std::function<QString()> supportAddress;
    // Whether the register's documents have the field (found without regard to case); nothing
    // when the register can't be read.
    std::function<std::optional<bool>(const QString& field)> registerHasField;
};
ConfigCheckSources& configSources();
void setConfigSources(const ConfigCheckSources& sources);  // members left empty keep what is installed
void resetConfigSources();

// Logs the warning as a plain line and appends CR LF and the warning to the report.
void subAddConfigWarning(QString& report, const QString& warning);

// checkMode true: the gate of the check commands; false: report mode, which also sends the
// support mail. Logs "Starting Config Check" and "Completed Config Check". True when no failing
// warning was found.
[[nodiscard]] bool fnConfigCheck(bool checkMode, QString& report);

}  // namespace tavro
