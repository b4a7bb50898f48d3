// Keeping secrets out of the log: the masking rules, the scopes on their
// thread, and the process layer's command-line line in a real log file while
// the child still receives the real values.
#include "core/log_file.h"
#include "core/log_secrets.h"
#include "core/utils.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <apr_thread_proc.h>

#include <wx/log.h>

#include <string>
#include <thread>
#include <vector>

using orvtest::ReadBytes;
using orvtest::TempDir;

namespace {

struct MaskCase {
    const char* name;
    std::vector<const char*> secrets;
    const char* text;
    const char* expected;
};

}  // namespace

TEST(LogSecrets, MasksEveryOccurrenceWithOneMaskPerRun)
{
    const MaskCase cases[] = {
        {"no secret registered", {}, "password=hunter2", "password=hunter2"},
        {"no occurrence", {"hunter2"}, "nothing to hide", "nothing to hide"},
        {"every occurrence", {"hunter2"}, "a=hunter2 b=hunter2", "a=******** b=********"},
        {"whole text", {"hunter2"}, "hunter2", "********"},
        {"empty text", {"hunter2"}, "", ""},
        {"encoded form too", {"pw", "cHc="}, "--password=cHc= plain=pw", "--password=******** plain=********"},
        {"overlapping secrets leave no character", {"abc", "bcd"}, "xabcdx", "x********x"},
        {"adjacent occurrences join", {"ab"}, "ababab.", "********."},
        {"longer secret containing a shorter one", {"se", "secret"}, "my secret", "my ********"},
        {"a secret like the mask does not grow it", {"*", "pw"}, "pw *", "******** ********"},
        {"empty secret ignored", {""}, "text", "text"},
        {"non-ASCII secret", {"Pässwörd"}, "p=Pässwörd;", "p=********;"},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(c.name);
        orvLogSecretScope scope;
        for (const char* secret : c.secrets)
            scope.Add(wxString::FromUTF8(secret));
        EXPECT_EQ(orvMaskLogSecrets(wxString::FromUTF8(c.text)), wxString::FromUTF8(c.expected));
    }
}

TEST(LogSecrets, ScopesNestAndBelongToTheirThread)
{
    const wxString text = wxT("outer inner");
    {
        orvLogSecretScope outer(wxT("outer"));
        {
            orvLogSecretScope inner(wxT("inner"));
            EXPECT_EQ(orvMaskLogSecrets(text), wxT("******** ********"));

            // Another thread sees none of this thread's secrets, and its own
            // scope does not reach back here.
            wxString seen;
            std::thread other([&] {
                orvLogSecretScope own(wxT("other"));
                seen = orvMaskLogSecrets(text + wxT(" other"));
            });
            other.join();
            EXPECT_EQ(seen, wxT("outer inner ********"));
            EXPECT_EQ(orvMaskLogSecrets(wxT("other")), wxT("other"));
        }
        EXPECT_EQ(orvMaskLogSecrets(text), wxT("******** inner"));
    }
    EXPECT_EQ(orvMaskLogSecrets(text), text);
}

// The process layer logs the command line of every child. A secret
// registered by the calling thread is masked in that line (arguments and
// environment), also when the line reaches the file only after the thread
// and its scope have ended, and the child still gets the real values.
TEST(LogSecrets, ExecExLogLineMasksRegisteredSecretsButTheChildGetsThem)
{
    TempDir dir;
    const wxString logPath = dir.File(wxT("panel.log"));
    wxLog::EnableLogging(true);
    const wxLogLevel prevLevel = wxLog::GetLogLevel();
    wxLog::SetLogLevel(wxLOG_Info);
    wxLogFile* file = new wxLogFile(logPath);
    wxLog* prev = wxLog::SetActiveTarget(file);

    const wxString secret = wxString::FromUTF8("S3cr3t-Pässwörd");
    const wxString encoded = CCUtil::Base64Encode(secret.utf8_str().data(),
                                                  static_cast<int>(secret.utf8_str().length()));
    wxString out;
    wxString err;
    int code = -1;
    std::thread worker([&] {
        orvLogSecretScope secrets(secret);
        secrets.Add(encoded);
        wxArrayString args;
        args.Add(wxT("-c"));
        args.Add(wxT("printf '%s|' \"$1\" \"$PW\""));
        args.Add(wxT("sh"));
        args.Add(wxT("--password=") + encoded);
        orvEnvVarMap env;
        env[wxT("PW")] = wxT("plain-ascii");
        env[wxT("PW2")] = secret;
        code = CCUtil::ExecEx(wxT("/bin/sh"), args, env, APR_PROGRAM, nullptr, &out, &err);
    });
    worker.join();

    wxLog::FlushActive();
    wxLog::SetActiveTarget(prev);
    delete file;
    wxLog::SetLogLevel(prevLevel);

    EXPECT_EQ(code, 0) << err;
    EXPECT_EQ(out, wxT("--password=") + encoded + wxT("|plain-ascii|"));

    const std::string text = ReadBytes(logPath);
    EXPECT_EQ(text.find(std::string(secret.utf8_str())), std::string::npos) << text;
    EXPECT_EQ(text.find(std::string(encoded.utf8_str())), std::string::npos) << text;
    EXPECT_NE(text.find("CCUtil::ExecEx() cmd:/bin/sh\r\narg: -c printf '%s|' \"$1\" \"$PW\" sh --password=******** "
                        "\r\nenv: "),
              std::string::npos)
        << text;
    // The variables by name only (in no fixed order), never a value.
    const auto listed = [&](const std::string& name) {
        return text.find("env: " + name + "\r\n") != std::string::npos ||
               text.find("\n" + name + "\r\n") != std::string::npos;
    };
    EXPECT_TRUE(listed("PW")) << text;
    EXPECT_TRUE(listed("PW2")) << text;
    EXPECT_EQ(text.find("plain-ascii"), std::string::npos) << text;
    EXPECT_NE(text.find("Exit code:0"), std::string::npos) << text;
}
