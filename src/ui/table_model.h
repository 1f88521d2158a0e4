// What a table view asks of its model, and the change events it listens to.
#pragma once

#include <functional>
#include <string>

namespace ovrin::ui {

struct TableModelEvents {
    std::function<void()> rowsReset;
    std::function<void(int row)> rowChanged;
    std::function<void(int from, int to)> rowsChanged;  // inclusive range
    std::function<void(int from, int to)> rowsInserted;
    std::function<void(int from, int to)> rowsRemoved;
};

class TableModel {
public:
    virtual ~TableModel() = default;
    virtual int RowCount() const = 0;
    virtual std::string Value(int row, int column) const = 0;

    TableModelEvents events;

protected:
    void publishRowsReset() const {
        if (events.rowsReset) events.rowsReset();
    }
    void publishRowChanged(int row) const {
        if (events.rowChanged) events.rowChanged(row);
    }
    void publishRowsChanged(int from, int to) const {
        if (events.rowsChanged) events.rowsChanged(from, to);
    }
};

}  // namespace ovrin::ui
