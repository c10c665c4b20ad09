/*
 * Maps the words of flash.cfg to type and flag values and back. The loader lets the last matching
 * type win, so "raw|sqfs" gives sqfs, while flags add up.
 */
#include "engine/partition_keywords.h"

const PartitionKeyword PARTITION_TYPE_KEYWORDS[PARTITION_TYPE_KEYWORD_COUNT] = {
    {"ya", PARTITION_TYPE_YA},   {"sqfs", PARTITION_TYPE_SQFS}, {"ab", PARTITION_TYPE_AB},
    {"raw", PARTITION_TYPE_RAW}, {"wph", PARTITION_TYPE_WPH},
};

// FlagKeywordsText prints in this order.
const PartitionKeyword PARTITION_FLAG_KEYWORDS[PARTITION_FLAG_KEYWORD_COUNT] = {
    {"nospr", PARTITION_FLAG_NOSPR}, {"ro", PARTITION_FLAG_RO}, {"asize", PARTITION_FLAG_ASIZE},
    {"nors", PARTITION_FLAG_NORS},   {"hr", PARTITION_FLAG_HR}, {"boot", PARTITION_FLAG_BOOT},
};

const char* PartitionTypeKeyword(PartitionType type) {
  for (const PartitionKeyword& keyword : PARTITION_TYPE_KEYWORDS) {
    if (keyword.value == type) return keyword.text;
  }
  return nullptr;
}
