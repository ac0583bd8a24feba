// Writes the run's words and limits as a Python module to standard output:
// the build makes pelorium_dask/_contract.py of it, so that the package
// reads the records of a run's messages by the kinds the action and the host
// give them, and prints the words they write.
#include <cstdio>
#include <string>

#include "contract/Records.h"
#include "contract/RunMessages.h"

namespace {

// A Python string literal of ASCII text.
std::string literal(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"')
            out += std::string("\\") + c;
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + "\"";
}

void constant(const char* name, const std::string& value) {
    std::printf("%s = %s\n", name, literal(value).c_str());
}

} // namespace

int main() {
    using contract::Message;
    std::printf("\"\"\"The words and limits of a run's messages, written by the build from the action's\n"
                "contract (contract/RunMessages.h, contract/Records.h): texts with their places\n"
                "(%%1, %%2) as QString::arg fills them, and the kinds of records.\"\"\"\n");
    std::printf("MAX_WARNINGS = %d\n", contract::kMaxWarnings);
    constant("WARNINGS_CAPPED", contract::textTemplate(Message::WarningsCapped));
    // The kinds of records (pelorium run --messages jsonl) that merge reads.
    constant("ROW_WARNING_KIND", contract::messageName(Message::InvalidCharacters));
    constant("WARNINGS_CAPPED_KIND", contract::messageName(Message::WarningsCapped));
    constant("KEY_HINT_KIND", contract::kKindKeyHint);
    constant("CIPHER_HINT_KIND", contract::kKindCipherHint);
    constant("RUN_PREFIX", contract::kRunPrefix);
    constant("STANDARD_INPUT", contract::kStandardInput);
    constant("STANDARD_OUTPUT", contract::kStandardOutput);
    constant("FLOW_LABEL_TWICE", contract::kFlowLabelTwice);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
