// Time from the engine's NotificationReceived to the tray balloon's Shell_NotifyIconW call, in the
// Windows program under Wine against the fake WebView2 engine. Runs the test variant of the
// program (its calls to the notification area are recorded, and balloons go to Wine's real
// notification area), grants the service's notifications through the answers file, then raises
// ROUNDS notifications one after the other and prints the median, minimum and maximum of the
// milliseconds from the fake's raise to the call, and to the call's return. Both marks are taken
// in the program's own process, on one clock. Run through bench/webview2_notification_latency.py.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/site_permissions.h"
#include "fake_program.h"

using namespace qv::wintest;
using json = nlohmann::json;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void print(const char* what, const std::vector<double>& v) {
  std::printf("%-44s median %7.3f ms   min %7.3f   max %7.3f   (n=%zu)\n", what, median(v),
              *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()),
              v.size());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const int rounds = argc > 1 ? _wtoi(argv[1]) : 30;
  if (rounds < 1) return 2;
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  const std::wstring folder = std::wstring(local ? local : L"") + L"\\com.pinecourt.quorvale";
  const std::wstring decisions = folder + L"\\site-permissions.json";
  CreateDirectoryW(folder.c_str(), nullptr);
  {
    std::ofstream out(decisions.c_str(), std::ios::binary);
    out << qv::encode_notification_decisions(
        {{"https://127.0.0.1:8443", qv::PermissionAnswer::kAllow}});
  }
  const std::wstring records = fresh_temp_file(L"qv-bench-tray-");
  std::vector<double> to_call, to_return;
  {
    Program program(windows_path(QV_TEST_PROGRAM),
                    {{L"QV_TEST_TRAY_LOG", records}, {L"QV_TEST_REAL_BALLOONS", L"1"}});
    if (!program.wait_ready()) {
      std::fprintf(stderr, "the program did not come up\n");
      return 1;
    }
    for (int id = 1; id <= rounds; ++id) {
      if (!program.send({{"op", "notify"},
                         {"origin", "https://127.0.0.1:8443"},
                         {"title", "新订单"},
                         {"body", "订单 " + std::to_string(id) + " 已到达"},
                         {"id", id}})) {
        std::fprintf(stderr, "the fake engine took no command\n");
        return 1;
      }
      auto raised = program.wait_for("notification_raise", id, 30000);
      std::optional<json> balloon;
      const std::string body = "订单 " + std::to_string(id) + " 已到达";
      wait_until(
          [&] {
            for (auto& e : json_lines(records))
              if (e["event"] == "tray_modify" && e.value("info", "") == body) balloon = e;
            return balloon.has_value();
          },
          30000);
      if (!raised || !balloon) {
        std::fprintf(stderr, "notification %d never became a balloon\n", id);
        return 1;
      }
      to_call.push_back((*balloon)["ms"].get<double>() - (*raised)["ms"].get<double>());
      to_return.push_back((*balloon)["done_ms"].get<double>() - (*raised)["ms"].get<double>());
      pump_for(50);  // the next page notification comes a little later, as a page's would
    }
  }
  DeleteFileW(records.c_str());
  DeleteFileW(decisions.c_str());
  print("NotificationReceived -> Shell_NotifyIconW call", to_call);
  print("NotificationReceived -> Shell_NotifyIconW return", to_return);
  return 0;
}
