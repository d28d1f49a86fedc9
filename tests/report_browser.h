// What the report's tests share: files and programs' output, headless Chromium with the
// network out of reach, and the DOM as Chromium rendered it, read with libxml2's HTML parser.
#pragma once

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tools/harness/child_process.h"

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A command's standard output, with its exit status.
inline std::string commandOutput(const std::vector<std::string>& argv, int* status, int ms = 60000) {
    ChildProcess p(argv);
    std::string out;
    p.readToEnd(ms);
    for (const std::string& line : p.allLines()) out += line + "\n";
    *status = p.wait(ms);
    return out;
}

// ---- The DOM as Chromium rendered it, read with libxml2's HTML parser ----

inline std::string attr(xmlNode* n, const char* name) {
    xmlChar* v = xmlGetProp(n, (const xmlChar*)name);
    std::string s = v ? (const char*)v : "";
    xmlFree(v);
    return s;
}

inline std::string text(xmlNode* n) {
    xmlChar* v = xmlNodeGetContent(n);
    std::string s = v ? (const char*)v : "";
    xmlFree(v);
    return s;
}

inline bool hasClass(xmlNode* n, const std::string& cls) {
    std::istringstream in(attr(n, "class"));
    std::string c;
    while (in >> c)
        if (c == cls) return true;
    return false;
}

// Calls f on n and every element within it.
inline void walk(xmlNode* n, const std::function<void(xmlNode*)>& f) {
    if (n->type == XML_ELEMENT_NODE) f(n);
    for (xmlNode* c = n->children; c; c = c->next) walk(c, f);
}

inline std::vector<xmlNode*> elements(xmlNode* root, const char* tag, const char* cls = nullptr) {
    std::vector<xmlNode*> found;
    walk(root, [&](xmlNode* n) {
        if (std::string((const char*)n->name) == tag && (!cls || hasClass(n, cls))) found.push_back(n);
    });
    return found;
}

// Headless Chromium with the network out of reach: a proxy nobody listens on, and no name
// resolves. The net log shows every request that left the page.
struct Browser {
    std::string dir;
    int run(const std::vector<std::string>& extra, const std::string& url, std::string* out,
            std::string* err) {
        std::vector<std::string> argv = {VORSTAL_CHROMIUM,
                                         "--headless",
                                         "--no-sandbox",
                                         "--disable-gpu",
                                         "--no-first-run",
                                         "--hide-scrollbars",
                                         "--proxy-server=127.0.0.1:9",
                                         "--host-resolver-rules=MAP * ~NOTFOUND",
                                         "--enable-logging=stderr",
                                         "--v=0",
                                         "--user-data-dir=" + dir + "/profile",
                                         "--window-size=1280,2000"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        if (!url.empty()) argv.push_back(url);
        ChildProcess p(argv);
        p.readToEnd(90000);
        out->clear();
        for (const std::string& line : p.allLines()) *out += line + "\n";
        int status = p.wait(90000);
        *err = p.stderrText();
        return status;
    }
};
