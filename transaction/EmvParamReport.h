#pragma once
// The EMV parameter report: a text file for people that shows the CA public
// keys and terminal parameters sent to a lane with each EMV parameter
// download, one file per merchant id in the folder "PARAM_LOADS" of the
// working directory. CRequest::WriteEmvParamReport writes it; the routines
// here build its text and are pure functions that any thread may call.

#include <string>

#include "platform/Clock.h"
#include "transaction/EmvParameterRecords.h"

// The folder of the reports, relative to the working directory.
inline constexpr char kEmvParamReportFolder[] = "PARAM_LOADS";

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

// The report's path: "PARAM_LOADS/EMVParam_" + the merchant id + ".log", where
// every byte of the id other than a letter, a digit, '-' or '_' becomes '_',
// so that no merchant id can lead outside the folder.
std::string EmvParamReportPath(const std::string& merchantId);
