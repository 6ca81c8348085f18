#pragma once

// The update trace log: one compact JSON object per line, appended by both the
// GUI and the updater so that one file tells an update's whole story.

#include <string>
#include <utility>
#include <vector>

namespace qor::update {

using TraceFields = std::vector<std::pair<std::string, std::string>>;

// Appends one line; every failure drops the line silently.
void append_update_trace_event(const std::string& event, const TraceFields& fields = {});

// "<settings folder>/logs/update_trace.log" (the current folder when the
// settings folder is unknown). Creates nothing.
std::string update_trace_log_path();

// The text before the first "?" or "#".
std::string strip_url_query_and_fragment(const std::string& url);

std::string update_trace_action_id(const std::string& event);
std::string update_trace_chain_event(const std::string& event);
std::string update_trace_result(const std::string& chain_event);
std::string update_trace_user_error_id(const std::string& event);

}  // namespace qor::update
