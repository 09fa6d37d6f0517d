// mDevicePathKeywordTable: every keyword of the text notation this driver
// understands, with its builder. A keyword matches only when '(' follows it,
// so no two rows can match the same text and the order changes no result.
#include "DevicePathNodeBuilders.h"

const DEVICE_PATH_KEYWORD_ENTRY mDevicePathKeywordTable[] = {
    {u"Path", BuildPathNode},
    {u"HardwarePath", BuildHardwarePathNode},
    {u"AcpiPath", BuildAcpiPathNode},
    {u"Msg", BuildMsgNode},
    {u"MediaPath", BuildMediaPathNode},
    {u"BbsPath", BuildBbsPathNode},
    {nullptr, nullptr},
};
