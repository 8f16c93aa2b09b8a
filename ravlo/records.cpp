/*
 * Compares the records of the data tree member by member; comparing two RavloData values descends
 * from the root through all nested items.
 */
#include "ravlo/ravlo.h"

bool DataField::operator==(const DataField &other) const
{
    return key == other.key && value == other.value;
}

bool SubItem::operator==(const SubItem &other) const
{
    // The list comparison calls this operator again for each child, and order counts in both
    // lists.
    return name == other.name && subItems == other.subItems && dataFields == other.dataFields;
}

bool TimeStamp::operator==(const TimeStamp &other) const
{
    return second == other.second && minute == other.minute && hour == other.hour
        && dayOfMonth == other.dayOfMonth && month == other.month && year == other.year
        && dayOfYear == other.dayOfYear && isDaylightSaving == other.isDaylightSaving;
}

bool RavloData::operator==(const RavloData &other) const
{
    return root == other.root && timestamp == other.timestamp;
}
