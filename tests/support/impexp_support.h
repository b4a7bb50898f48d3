// Helpers of the site import and export tests: stand-in programs that
// record how they were called, and a web request with a Host header of the
// caller's choice. (ScopedEnv, which they use too, is in test_support.h.)
//
// The stand-ins are small /bin/sh scripts, so what they record is what the
// program really received after any shell in between had parsed its line.
#pragma once

#include "support/stack_fixture.h"
#include "support/test_support.h"

#include <wx/string.h>

#include <string>
#include <vector>

namespace orvtest {

// Writes an executable /bin/sh script with the body below its first line.
void WriteScript(const wxString& path, const std::string& body);

// A stand-in at path that writes its arguments, one per line, to
// record + ".args" and its environment (env's output) to record + ".env",
// then prints the files record + ".stdout" and record + ".stderr" when they
// exist and exits with the number in record + ".exit" (0 without it).
// With thenExec set it runs that shell text instead of the exit ("$@"
// still holds the arguments).
void WriteRecorder(const wxString& path, const wxString& record, const std::string& thenExec = std::string());

// The lines of a file without their line ends; empty when it is missing.
std::vector<std::string> FileLines(const wxString& path);

// The value of NAME in the NAME=value lines a recorder saw, or "<unset>".
std::string EnvValue(const std::vector<std::string>& lines, const std::string& name);


// The names of the entries of a tar.gz archive (tar -tzf), or an empty
// list when tar refuses it.
std::vector<std::string> TarEntries(const wxString& archive);

}  // namespace orvtest
