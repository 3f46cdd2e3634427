#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "hostreach/host_system.h"
#include "hostreach/hostreach_export.h"

namespace deskhand {

// A pasteboard that lives in this process.
class StubPasteboard {
public:
    std::vector<PasteboardItem> pasteboardItems() const { return m_items; }
    void clearPasteboard() {
        m_items.clear();
        ++m_changeCount;
    }
    bool writePasteboardItems(const std::vector<PasteboardItem>& items) {
        m_items.insert(m_items.end(), items.begin(), items.end());
        ++m_changeCount;
        return true;
    }
    std::int64_t changeCount() const { return m_changeCount; }

private:
    std::vector<PasteboardItem> m_items;
    std::int64_t m_changeCount = 0;
};

// A system that answers as a Mac with nothing running would: no application is frontmost or
// running, launching finds nothing, key events are created and go nowhere, the pasteboard lives
// in this process, and scripts that address Google Chrome find it not running.
HOSTREACH_EXPORT std::shared_ptr<HostSystem> createStubHostSystem();

}  // namespace deskhand
