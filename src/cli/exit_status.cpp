// The one table from what a run showed to the exit status.
#include "cli/exit_status.h"

#include <iterator>

#include "ui/resource_ids.h"

namespace {

// Rows stand in order of status. ExitStatusFor returns the first row whose shownTextId matches, so
// the rows for EXIT_UNFORESEEN and EXIT_USAGE, which hold 0, are never picked by that lookup.
constexpr ExitStatusRow ROWS[] = {
    {EXIT_DONE, IDS_STATUS_DONE, "the download ended at \"Status: DONE\", the records erased or kept"},
    {EXIT_UNFORESEEN, 0, "the run ended in a way none of the others describes (a fault of the program)"},
    {EXIT_USAGE, 0, "the command line is wrong"},
    {3, IDS_ERR_FOLDER, "Report Folder not accessible"},
    {4, IDS_ERR_NOT_CONNECTED, "ZT914 not connected to PC USB: no port found, or the port cannot be opened"},
    {5, IDS_ERR_NOT_USB_MODE, "ZT914 not set to USB MODE: no information block in time"},
    {6, IDS_ERR_NO_REPORTS, "No reports to download"},
    {7, IDS_ERR_TIMEOUT, "Data transfer timeout: a byte did not come, the port failed, or no erase answer"},
    {8, IDS_ERR_FILE, "Cannot copy report to file"},
    {EXIT_CANCELLED, IDS_STATUS_CANCELLED,
     "cancelled by Ctrl-C, SIGTERM or SIGHUP, at once by a second one, or at an erase question"},
};

}  // namespace

const ExitStatusRow* ExitStatusRows(std::size_t* count) {
    *count = std::size(ROWS);
    return ROWS;
}

int ExitStatusFor(int errorTextId, int lastStatusTextId) {
    // An error box outranks the status line. For example, a timeout box after "Status: DONE" still
    // gives 7.
    int shown = errorTextId != 0 ? errorTextId : lastStatusTextId;
    for (const ExitStatusRow& row : ROWS) {
        // The check on shown keeps a run that showed neither text from matching a row that holds
        // 0.
        if (shown != 0 && row.shownTextId == shown) {
            return row.status;
        }
    }
    // Reached when both ids are 0 or the id has no row.
    return EXIT_UNFORESEEN;
}
