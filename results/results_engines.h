// The two engines behind resultsConnect, one file each: results_conn_sqlite.cpp and
// results_conn_pg.cpp. Only results_conn.cpp calls them.
#pragma once

#include <memory>
#include <string>

#include "results/results_conn.h"

std::unique_ptr<ResultsConn> resultsConnectSqlite(const std::string& path, int timeoutMs, std::string* why,
                                                  bool* unavailable);
std::unique_ptr<ResultsConn> resultsConnectPostgres(const std::string& url, int timeoutMs, std::string* why,
                                                    bool* unavailable);
