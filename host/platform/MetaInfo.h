// Column types.
#pragma once

// The host's type codes for a column's cells.
enum MetaTypeColumn {
    MetaTypeUnknown = 0,
    MetaTypeInt = 70,    // 64-bit integer cells
    MetaTypeFloat = 75,  // double cells
    MetaTypeString = 85, // UTF-16 text cells
};

struct MetaInfo {
    MetaInfo() = default;
    MetaInfo(MetaTypeColumn t, int d) : type(t), detail(d) {}
    MetaInfo(int t, int d) : type(static_cast<MetaTypeColumn>(t)), detail(d) {}

    MetaTypeColumn type = MetaTypeUnknown;
    int detail = -1; // a width or precision hint; -1 when none

    bool operator==(const MetaInfo& o) const { return type == o.type && detail == o.detail; }
};
