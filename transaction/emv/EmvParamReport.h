#pragma once
// The EMV parameter report: a text file for people that shows the CA public
// keys and terminal parameters sent to a lane with each EMV parameter
// download, one file per merchant id, by default in the folder "PARAM_LOADS"
// of the working directory. The routines here build its text (pure functions
// that any thread may call) and put it on disk in the place they are given:
// the lane response of a download fetches the real file system, folder and
// clock once and hands them down; tests give their own.

#include "transaction/LibraryStep.h"

#include <string>

#include "platform/Clock.h"
#include "platform/File.h"
#include "transaction/EmvParameterRecords.h"

class CLogWriter;

// The folder of the reports, relative to the working directory, and the
// permissions of the folder and of a report (people read them).
inline constexpr char kEmvParamReportFolder[] = "PARAM_LOADS";
inline constexpr uint32_t kEmvParamReportFolderMode = 0755;
inline constexpr uint32_t kEmvParamReportFileMode = 0644;

// `text` centred in a field of `width` blanks (the larger half of the padding
// in front), cut to exactly `width`; CR LF appended when `lineEnd` is set.
std::string CenterText(const std::string& text, int width, bool lineEnd);

// Hex text split into blank-separated pairs ("A000000003" -> "A0 00 00 00 03"),
// without trailing blanks; CR LF appended when `lineEnd` is set.
std::string SpaceHexPairs(const std::string& text, bool lineEnd);

// An amount with two decimals: blanks and '+' removed, a 'C' or '-' makes it
// negative, a text without '.' counts cents ("99999998" -> "999999.98"),
// decimals past the second are cut. "" gives "0.00".
std::string FormatSignedAmount(const std::string& amount);

// The whole report for a merchant id and its parameter lists, stamped with
// the given local date and time. Lines end with CR LF.
std::string BuildEmvParamReportText(const std::string& merchantId,
                                    const CEmvParameterLists& parameters,
                                    const platform::CCalendarTime& localNow);

// Where reports go, the clock that dates them and the log that hears of a
// report that could not be written (null: nowhere).
struct CEmvReportPlace {
  platform::IFileSystem& files;
  const platform::IClock& clock;
  std::string folder = kEmvParamReportFolder;
  CLogWriter* log = nullptr;
};

// The report's path: folder + "/EMVParam_" + the merchant id + ".log", where
// every byte of the id other than a letter, a digit, '-' or '_' becomes '_',
// so that no merchant id can lead outside the folder.
std::string EmvParamReportPath(const std::string& folder, const std::string& merchantId);

// Writes `report` to EmvParamReportPath(place.folder, merchantId), making the
// folder first: the report replaces an earlier one in one step and is synced
// to disk, so the file holds the old or the new whole report. Failures are
// logged ("error at CreateDirectory: %d(%s)\n" with the folder when it cannot
// be made, "Exception Writing File %d(%s)" when the report cannot be written
// or put in place; nothing when the report cannot be created) and never
// reach the caller. Any thread may call it.
void StoreEmvParamReport(const CEmvReportPlace& place, const std::string& merchantId, const std::string& report);

// The report of `parameters` for `merchantId`, dated by place.clock in local
// time, stored as StoreEmvParamReport does.
void WriteEmvParamReport(const CEmvReportPlace& place, const std::string& merchantId,
                         const CEmvParameterLists& parameters);
