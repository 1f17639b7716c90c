// 100,000 launch URLs of every form the application is handed (a file below Documents with
// folders, a script, its parameter and variables; a hosted file with a login and a port;
// an open file by name; a handed-over document), read by our parser beside GLib's
// g_uri_parse with g_uri_parse_params on the query: both check the syntax, split the
// authority, decode the path and the login and read the query as a form.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <string>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/App/LaunchURL.h"

namespace {

using namespace Quarn;

const std::vector<std::string>& URLs() {
    static const std::vector<std::string> urls = [] {
        std::vector<std::string> out;
        out.reserve(100000);
        for (int i = 0; i < 100000; ++i) {
            const std::string n = std::to_string(i);
            switch (i % 4) {
            case 0:
                out.push_back("zvd7script://~/Sub/Folder%20" + n + "/C++%20Notes.qx7?script=Report+" + n +
                              "&param=a%3Db+c&$customer=" + n + "&$city=K%C3%B6ln");
                break;
            case 1:
                out.push_back("zvd7://user" + n + ":pa%40ss@host" + n + ".example.net:5010/Sales/Invoices%20" + n +
                              ".qx7");
                break;
            case 2:
                out.push_back("zvd7script://$/Invoices" + n + ".qx7?SCRIPT=Print&param=" + n);
                break;
            default:
                out.push_back("file:///home/user/Documents/Inbox/Statement%20" + n + ".pdf");
                break;
            }
        }
        return out;
    }();
    return urls;
}

void Ours(benchmark::State& state) {
    const auto& urls = URLs();
    size_t read = 0;
    for (auto _ : state) {
        for (const std::string& text : urls) {
            LaunchURL url;
            if (ParseLaunchURL(text, url) == LaunchURLError::kNone) ++read;
            benchmark::DoNotOptimize(url);
        }
    }
    if (read != urls.size() * state.iterations()) state.SkipWithError("a URL was not read");
    state.SetItemsProcessed(int64_t(state.iterations() * urls.size()));
}

void GLibURI(benchmark::State& state) {
    const auto& urls = URLs();
    size_t read = 0;
    for (auto _ : state) {
        for (const std::string& text : urls) {
            GUri* uri = g_uri_parse(text.c_str(), GUriFlags(G_URI_FLAGS_HAS_PASSWORD | G_URI_FLAGS_ENCODED_QUERY),
                                    nullptr);
            if (!uri) continue;
            ++read;
            if (const char* query = g_uri_get_query(uri)) {
                GHashTable* params = g_uri_parse_params(
                    query, -1, "&", GUriParamsFlags(G_URI_PARAMS_WWW_FORM | G_URI_PARAMS_CASE_INSENSITIVE), nullptr);
                benchmark::DoNotOptimize(params);
                if (params) g_hash_table_unref(params);
            }
            benchmark::DoNotOptimize(g_uri_get_path(uri));
            g_uri_unref(uri);
        }
    }
    if (read != urls.size() * state.iterations()) state.SkipWithError("a URL was not read");
    state.SetItemsProcessed(int64_t(state.iterations() * urls.size()));
}

BENCHMARK(Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(GLibURI)->Unit(benchmark::kMillisecond);

}  // namespace
