// The download texts and arithmetic, the URL credential parse, the resume
// answer checks and the mirror loop of the download worker (fake transports).
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "fakes/FreshRun.h"
#include "fakes/PlatformFakes.h"
#include "foundation/EngineMessages.h"
#include "foundation/FoundationRun.h"
#include "system/WebDownload.h"

namespace {

TEST(WebDownloadTexts, GroupThousands) {
  struct Case {
    uint64_t value;
    const wchar_t* separator;
    const wchar_t* expected;
  } cases[] = {
      {0, L",", L"0"},
      {999, L",", L"999"},
      {1000, L",", L"1,000"},
      {12345, L".", L"12.345"},
      {123456, L",", L"123,456"},
      {1234567, L"\u00A0", L"1\u00A0234\u00A0567"},
      {18446744073709551615ull, L",", L"18,446,744,073,709,551,615"},
      {1000000, L"", L"1000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(GroupThousands(c.value, c.separator), c.expected);
  }
}

TEST(WebDownloadTexts, ProgressTexts) {
  // A fresh run: the built-in texts.
  TFreshRun<TFoundationRun, BindFoundationRun> run;
  struct Case {
    const char* name;
    uint64_t received, total;
    int percentage;
    const wchar_t* text;
  } cases[] = {
      {"unknown total shows 1 % and no percentage text", 5000, 0, 1, L"5,000 bytes received"},
      {"nothing yet of a known total", 0, 1000, 1, L"0 bytes received, 1% complete"},
      {"half", 500, 1000, 51, L"500 bytes received, 51% complete"},
      {"all of it never shows more than 100", 1000, 1000, 100, L"1,000 bytes received, 100% complete"},
      {"more than announced", 1500, 1000, 100, L"1,500 bytes received, 100% complete"},
      {"a huge file does not overflow", 9000000000000000000ull, 18000000000000000000ull, 51,
       L"9,000,000,000,000,000,000 bytes received, 51% complete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DownloadPercentage(c.received, c.total), c.percentage);
    EXPECT_EQ(BytesReceivedText(c.received, c.total, L","), c.text);
  }
}

TEST(WebDownloadTexts, MonikerProgressTexts) {
  // A fresh run: the built-in texts.
  TFreshRun<TFoundationRun, BindFoundationRun> run;
  struct Case {
    const char* name;
    ULONG status;
    const wchar_t* extra;
    uint64_t position, maximum;
    const wchar_t* text;
  } cases[] = {
      {"status with extra text", 2, L"127.0.0.1", 0, 0, L"Connecting to 127.0.0.1"},
      {"status without extra text", 1, L"", 0, 0, L"Locating resource"},
      {"status 0 shows the extra text alone", 0, L"x.7zip", 0, 0, L"x.7zip"},
      {"an unknown status counts as 0", 99, L"extra", 0, 0, L"extra"},
      {"transferring becomes the byte count", 5, L"http://h/x", 2048, 4096,
       L"2,048 bytes received, 51% complete"},
      {"transferring of an unknown size", 5, L"", 2048, 0, L"2,048 bytes received"},
      {"last known status", 33, L"", 0, 0, L"Accept ranges"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MonikerProgressText(c.status, c.extra, c.position, c.maximum, L","), c.text);
  }
}

TEST(WebDownloadUrls, CredentialParse) {
  struct Case {
    const char* name;
    const wchar_t* url;
    bool found;
    const wchar_t* rest;
    const wchar_t* user;
    const wchar_t* password;
  } cases[] = {
      {"user and password before the host", L"http://me:secret@host/a.7zip", true, L"http://host/a.7zip", L"me",
       L"secret"},
      {"https in capitals", L"HTTPS://me:pw@host:8080/x", true, L"HTTPS://host:8080/x", L"me", L"pw"},
      {"password holding a colon", L"http://me:a:b@host/x", true, L"http://host/x", L"me", L"a:b"},
      {"empty password", L"http://me:@host/x", true, L"http://host/x", L"me", L""},
      {"colon after the at sign is a port", L"http://me@host:80/x", false, L"http://me@host:80/x", L"", L""},
      {"at sign in the path", L"http://host:80/a@b", false, L"http://host:80/a@b", L"", L""},
      {"no path", L"http://me:pw@host", false, L"http://me:pw@host", L"", L""},
      {"another scheme", L"ftp://me:pw@host/x", false, L"ftp://me:pw@host/x", L"", L""},
      {"plain URL", L"http://host/x", false, L"http://host/x", L"", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring url = c.url, user = L"stale", password = L"stale";
    EXPECT_EQ(ParseUrlCredentials(url, user, password), c.found);
    EXPECT_EQ(url, c.rest);
    EXPECT_EQ(user, c.user);
    EXPECT_EQ(password, c.password);
  }
}

// Where a redirect may take the credentials a mirror URL carries.
TEST(WebDownloadUrls, RedirectKeepsCredentialsOnlyOnTheSameOrigin) {
  struct Case {
    const char* name;
    const wchar_t* from;
    const wchar_t* to;
    TRedirectCredentials expected;
  } cases[] = {
      {"another path on the same host", L"http://host/a/x.7zip", L"http://host/b/x.7zip", TRedirectCredentials::kKeep},
      {"the default port written out", L"http://host/x", L"http://HOST:80/y", TRedirectCredentials::kKeep},
      {"https to https on the same host", L"https://host/x", L"https://host:443/y", TRedirectCredentials::kKeep},
      {"the credentials in the first URL do not count", L"http://me:pw@host/x", L"http://host/y",
       TRedirectCredentials::kKeep},
      {"another host", L"http://host/x", L"http://elsewhere/x", TRedirectCredentials::kDrop},
      {"another port", L"http://127.0.0.1:8080/x", L"http://127.0.0.1:8081/x", TRedirectCredentials::kDrop},
      {"http up to https", L"http://host/x", L"https://host/x", TRedirectCredentials::kDrop},
      {"https down to http", L"https://host/x", L"http://host/x", TRedirectCredentials::kRefuse},
      {"https down to http elsewhere", L"https://host/x", L"http://elsewhere/x", TRedirectCredentials::kRefuse},
      {"away from http", L"http://host/x", L"ftp://host/x", TRedirectCredentials::kRefuse},
      {"to no URL at all", L"http://host/x", L"not a url", TRedirectCredentials::kRefuse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RedirectCredentials(c.from, c.to), c.expected);
  }
}

TEST(WebDownloadResume, OffsetAndContentRange) {
  struct OffsetCase {
    bool resume;
    uint64_t size, offset;
  } offsets[] = {
      {true, 10000, 7952}, {true, 2048, 0}, {true, 2049, 1}, {false, 10000, 0}, {true, 0, 0},
  };
  for (const auto& c : offsets) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(ResumeOffset(c.resume, c.size), c.offset);
  }

  struct RangeCase {
    const wchar_t* header;
    bool ok;
    uint64_t first, total;
  } ranges[] = {
      {L"bytes 7952-9999/10000", true, 7952, 10000},
      {L"  bytes 0-0/1 ", true, 0, 1},
      {L"bytes 100-199/*", true, 100, 0},
      {L"bytes 200-100/300", false, 0, 0},
      {L"bytes 0-9999/5000", false, 0, 0},
      {L"bytes */10000", false, 0, 0},
      {L"items 0-1/2", false, 0, 0},
      {L"bytes x-1/2", false, 0, 0},
  };
  for (const auto& c : ranges) {
    SCOPED_TRACE(c.header);
    uint64_t first = 0, total = 0;
    EXPECT_EQ(ParseContentRange(c.header, first, total), c.ok);
    if (c.ok) {
      EXPECT_EQ(first, c.first);
      EXPECT_EQ(total, c.total);
    }
  }
}

TEST(WebDownloadMirrors, AttemptOrderAndListSplit) {
  std::vector<std::wstring> mirrors = {L"http://a/x", L"http://b/x"};
  struct Case {
    const char* name;
    bool plugin;
    std::vector<TMirrorAttempt> expected;
  } cases[] = {
      {"built-in only", false, {{L"http://a/x", false}, {L"http://b/x", false}}},
      {"a plug-in first, then the built-in transports",
       true,
       {{L"http://a/x", true}, {L"http://b/x", true}, {L"http://a/x", false}, {L"http://b/x", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TMirrorAttempt> attempts = MirrorAttempts(mirrors, c.plugin);
    ASSERT_EQ(attempts.size(), c.expected.size());
    for (size_t i = 0; i < attempts.size(); ++i) {
      EXPECT_EQ(attempts[i].Url, c.expected[i].Url);
      EXPECT_EQ(attempts[i].Plugin, c.expected[i].Plugin);
    }
  }
  EXPECT_EQ(SplitMirrorList(L"http://a/x\r\n\r\n  http://b/x \nhttp://c/x"),
            (std::vector<std::wstring>{L"http://a/x", L"http://b/x", L"http://c/x"}));
  EXPECT_TRUE(SplitMirrorList(L"\r\n").empty());
}

// The worker against scripted transports: which URL succeeds, which file the
// signer accepts.
TEST(GrabMedia, TriesMirrorsUntilOneGivesAnAcceptedFile) {
  struct Case {
    const char* name;
    bool plugin;
    std::vector<std::wstring> builtInOk, pluginOk;
    bool signerAccepts;
    std::vector<std::wstring> tried;
    bool success;
  } cases[] = {
      {"second mirror after the first fails", false, {L"b"}, {}, true, {L"b0:a", L"b0:b"}, true},
      {"first mirror ends the loop", false, {L"a", L"b"}, {}, true, {L"b0:a"}, true},
      {"every mirror fails", false, {}, {}, true, {L"b0:a", L"b0:b"}, false},
      {"a plug-in that fails everywhere hands over to the built-in transports",
       true,
       {L"a"},
       {},
       true,
       {L"p1:a", L"p1:b", L"b0:a"},
       true},
      {"a plug-in success stops at once", true, {L"a"}, {L"b"}, true, {L"p1:a", L"p1:b"}, true},
      {"a rejected signer fails every mirror", false, {L"a", L"b"}, {}, false, {L"b0:a", L"b0:b"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TGrabMediaInputs inputs;
    inputs.Mirrors = {L"a", L"b"};
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    inputs.TargetFile =
        std::wstring(temp) + L"vek-grab-test-" + std::to_wstring(GetCurrentProcessId()) + L"\\block.7zip";
    inputs.SignerName = L"Signer";
    TGrabMedia worker(inputs);
    std::vector<std::wstring> tried;
    TDownloadTransports transports;
    transports.BuiltIn = [&](const TDownloadRequest& request) {
      tried.push_back(L"b0:" + request.Url);
      return std::find(c.builtInOk.begin(), c.builtInOk.end(), request.Url) != c.builtInOk.end();
    };
    if (c.plugin)
      transports.Plugin = [&](const std::wstring& url, const TDownloadRequest&) {
        tried.push_back(L"p1:" + url);
        return std::find(c.pluginOk.begin(), c.pluginOk.end(), url) != c.pluginOk.end();
      };
    transports.SignerAccepts = [&](const std::wstring& file, const std::wstring& signer) {
      EXPECT_EQ(file, inputs.TargetFile);
      EXPECT_EQ(signer, L"Signer");
      return c.signerAccepts;
    };
    worker.SetTransports(transports);
    ASSERT_TRUE(worker.Start());
    worker.WaitFor();
    EXPECT_EQ(tried, c.tried);
    EXPECT_EQ(worker.Success(), c.success);
  }
}

// A file the signer test refused is not resumed by the next mirror: that
// would only fetch its last bytes again and hand back the same file.
TEST(GrabMedia, ARefusedFileIsGoneBeforeTheNextMirror) {
  TGrabMediaInputs inputs;
  inputs.Mirrors = {L"a", L"b"};
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring folder = std::wstring(temp) + L"vek-grab-refused-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
  inputs.TargetFile = folder + L"block.7zip";
  inputs.SignerName = L"Signer";
  inputs.Resume = true;
  TGrabMedia worker(inputs);
  std::vector<std::wstring> foundAtStart;
  TDownloadTransports transports;
  transports.BuiltIn = [&](const TDownloadRequest& request) {
    foundAtStart.push_back(GetFileAttributesW(request.TargetFile.c_str()) == INVALID_FILE_ATTRIBUTES ? L"none"
                                                                                                      : L"file");
    HANDLE file = CreateFileW(request.TargetFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, request.Url.c_str(), 2, &written, nullptr);
    CloseHandle(file);
    return true;
  };
  transports.SignerAccepts = [](const std::wstring&, const std::wstring&) { return false; };
  worker.SetTransports(transports);
  ASSERT_TRUE(worker.Start());
  worker.WaitFor();
  EXPECT_FALSE(worker.Success());
  EXPECT_EQ(foundAtStart, (std::vector<std::wstring>{L"none", L"none"}));
  EXPECT_EQ(GetFileAttributesW(inputs.TargetFile.c_str()), INVALID_FILE_ATTRIBUTES) << "a refused file stayed";
  RemoveDirectoryW(folder.c_str());
}

} // namespace

namespace {

constexpr const wchar_t* kSettingsKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

std::optional<DWORD> ReadSetting(const wchar_t* name) {
  DWORD value = 0, size = sizeof(value);
  if (RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return value;
}

void WriteSetting(const wchar_t* name, std::optional<DWORD> value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  if (value)
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*value), sizeof(DWORD));
  else
    RegDeleteValueW(key, name);
  RegCloseKey(key);
}

// The moniker route changes the user's Internet Settings for its transfer;
// they are back as they were however the download ends.
TEST(MonikerDownload, InternetSettingsRestoredAfterAFailedDownload) {
  // Every download of the prefix's other processes changes and restores the
  // same values: this test's HKEY_CURRENT_USER is a scratch key of its own.
  TRootKeyOverride user(HKEY_CURRENT_USER);
  ASSERT_TRUE(user.Ok());
  struct Case {
    const char* name;
    std::optional<DWORD> timeout, sslCache;
  } cases[] = {
      {"both values set", 1234, 1},
      {"a missing time-out is deleted again", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSetting(L"ReceiveTimeout", c.timeout);
    WriteSetting(L"DisableCachingOfSSLPages", c.sslCache);
    TDownloadRequest request;
    // Nothing listens on port 1.
    request.Url = L"http://127.0.0.1:1/block.7zip";
    bool available = true;
    EXPECT_FALSE(MonikerDownload(request, 10, available));
    EXPECT_EQ(ReadSetting(L"ReceiveTimeout"), c.timeout);
    EXPECT_EQ(ReadSetting(L"DisableCachingOfSSLPages"), c.sslCache);
  }
}

} // namespace
