// Names that another user chose reach the panel's files as they are: a
// codebase folder whose name spells a variable of the panel's environment
// is imported, the panel then starts again from its files, and neither
// dynamic.ini nor the virtual hosts ever hold the variable's value.
#include "sites/site_import_info.h"
#include "sites/site_mgr.h"
#include "support/site_cmd_support.h"

#include <gtest/gtest.h>

#include <wx/filename.h>
#include <wx/utils.h>

using namespace orvtest;

namespace {

class ImportedNames : public SiteStackTest {};

}  // namespace

TEST_F(ImportedNames, AFolderNamedLikeAVariableKeepsItsNameThroughARestart)
{
    wxSetEnv(wxT("GITHUB_TOKEN"), wxT("s3cret"));
    wxSetEnv(wxT("ORVT_HOME"), wxT("/home/desk"));
    const struct {
        const wxChar* folder;
        const wxChar* host;
        const wxChar* db;
    } cases[] = {
        {wxT("x%GITHUB_TOKEN%"), wxT("percent.test"), wxT("percent_db")},
        {wxT("x$ORVT_HOME"), wxT("dollar.test"), wxT("dollar_db")},
    };
    std::vector<wxString> codebases;
    for (const auto& c : cases) {
        const wxString codebase = Stack().Scratch() + wxT("/") + c.folder;
        wxFileName::Rmdir(codebase, wxPATH_RMDIR_RECURSIVE);
        ASSERT_TRUE(wxFileName::Mkdir(codebase + wxT("/sites/old.site"), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
        WriteBytes(codebase + wxT("/sites/old.site/settings.php"), "<?php\n");
        Mgr().ImportSite(sitecmd::ImportInfo(1, codebase, wxT("old.site"), c.host, c.db));
        codebases.push_back(codebase);
    }

    // Apache itself would put a variable's value in place of "${NAME}" in
    // the virtual hosts: such a folder is refused before anything of the
    // site is made.
    const wxString braces = Stack().Scratch() + wxT("/x${GITHUB_TOKEN}");
    ASSERT_TRUE(wxFileName::Mkdir(braces + wxT("/sites/old.site"), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    EXPECT_TRUE(ErrorOf([&] {
                    Mgr().ImportSite(sitecmd::ImportInfo(1, braces, wxT("old.site"), wxT("braces.test"),
                                                         wxT("braces_db")));
                }).EndsWith(wxT("- '${' is not allowed there")));
    EXPECT_FALSE(Mgr().SiteExists(wxT("braces.test")));
    EXPECT_FALSE(wxFileName::DirExists(braces + wxT("/sites/braces.test")));

    // A restart: the records come from the file, the virtual hosts are
    // written again from them, and the exit saves them once more.
    Dynamic() = orvCfgDynamic();
    Dynamic().Load(Stack().DynamicIniPath());
    m_mgr = Stack().NewSiteManager();
    Mgr().WriteVhostsFile();
    orvConfig::SaveDynamic();
    Dynamic() = orvCfgDynamic();
    Dynamic().Load(Stack().DynamicIniPath());

    const orvCfgSites& sites = Dynamic().sites;
    for (size_t i = 0; i < codebases.size(); ++i) {
        SCOPED_TRACE(std::string(codebases[i].utf8_str()));
        wxString codebase = wxT("<no site>");
        for (size_t n = 0; n < sites.GetSiteCount(); ++n) {
            if (sites.GetSiteAt(n).host == cases[i].host)
                codebase = sites.GetSiteAt(n).codebaseDir;
        }
        EXPECT_EQ(codebase, codebases[i]);
        EXPECT_NE(Vhosts().find("  DocumentRoot \"" + std::string(codebases[i].utf8_str()) + "\"\n"),
                  std::string::npos)
            << Vhosts();
    }
    for (const std::string& file : {ReadBytes(Stack().DynamicIniPath()), Vhosts()}) {
        EXPECT_EQ(file.find("s3cret"), std::string::npos) << file;
        EXPECT_EQ(file.find("/home/desk"), std::string::npos) << file;
    }
    wxUnsetEnv(wxT("GITHUB_TOKEN"));
    wxUnsetEnv(wxT("ORVT_HOME"));
}
