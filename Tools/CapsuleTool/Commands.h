/* SPDX-License-Identifier: BSD-2-Clause-Patent */
// The capsule-tool commands; each takes the arguments after its name and
// returns the exit status, or throws TOOL_ERROR / USAGE_ERROR.
#ifndef COMMANDS_H_
#define COMMANDS_H_

#include <string>
#include <vector>

int DevicePathCommand(const std::vector<std::string> &Arguments);
int PackCommand(const std::vector<std::string> &Arguments);
int ListCommand(const std::vector<std::string> &Arguments);
int ExtractCommand(const std::vector<std::string> &Arguments);
int RecordCommand(const std::vector<std::string> &Arguments);
int StageCommand(const std::vector<std::string> &Arguments);
int StatusCommand(const std::vector<std::string> &Arguments);
int ResultsCommand(const std::vector<std::string> &Arguments);
int ClearCommand(const std::vector<std::string> &Arguments);

#endif
