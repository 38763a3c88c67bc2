#include "sdisk.h"

#include <cstring>

namespace {

// INT 18h hands the boot back to the BIOS; should it return, halt for good.
// A machine that ever boots the player's media does nothing else.
const u8 kBootCode[CKvSDisk::kBootCodeSize] = {0xCD, 0x18, 0xFA, 0xF4, 0xEB, 0xFD};

const u32 kMaxSearchedTotal = 0xFC0000;  // 1024 x 256 x 63
const u16 kMaxHeads = 256;
const u8 kMaxSectorsPerTrack = 63;
const u32 kMaxCylinders = 1024;
// The largest even track length, kept for drives too large for the search.
const u8 kLargeSectorsPerTrack = 62;

const u32 kFat16MinClusters = 4085;
const u32 kFat32MinClusters = 65525;
const u32 kFat16RootEntries = 1024;
const u32 kFat16Reserved = 1;
const u32 kFat32Reserved = 32;
const u32 kFatCount = 2;

void Put16(u8* p, u32 off, u32 v) {
  p[off] = static_cast<u8>(v);
  p[off + 1] = static_cast<u8>(v >> 8);
}

void Put32(u8* p, u32 off, u32 v) {
  for (u32 i = 0; i < 4; ++i) p[off + i] = static_cast<u8>(v >> (8 * i));
}

bool IsSupportedSectorSize(u32 bps) { return bps >= 512 && bps <= 4096 && (bps & (bps - 1)) == 0; }

struct ClusterLayout {
  u32 sectorsPerCluster;
  u32 fatSize;
  u32 clusters;
};

// FAT size by the published formula for two FATs, and the data clusters that
// then really remain: a count taken from the partition size alone can land a
// FAT16 volume below 4085 clusters, where every reader takes it for FAT12.
// The formula's 256 is the FAT16 entries of a 512-byte sector; larger
// sectors hold more, and a FAT sized for 512 would waste data area.
ClusterLayout Layout(u32 partition, u32 bps, u32 reserved, u32 rootEntries, u32 spc, bool fat32) {
  ClusterLayout r = {spc, 0, 0};
  u64 rootSectors = (static_cast<u64>(rootEntries) * 32 + bps - 1) / bps;
  if (partition <= rootSectors + reserved) return r;
  u64 t = partition - rootSectors - reserved;
  u64 d = (bps / 2) * static_cast<u64>(spc) + kFatCount;
  if (fat32) d /= 2;
  u64 fatSize = (t + d - 1) / d;
  r.fatSize = static_cast<u32>(fatSize);
  if (t > kFatCount * fatSize) r.clusters = static_cast<u32>((t - kFatCount * fatSize) / spc);
  return r;
}

}  // namespace

CKvSDisk::CKvSDisk(u32 totalSectors, u32 bytesPerSector, const u8* label, u32 labelLength, u8 forcedType,
                   std::string name)
    : CKvBase(name),
      m_totalSectors(totalSectors),
      m_bytesPerSector(bytesPerSector),
      m_labelLength(0),
      m_rootAreaSectors(0),
      m_fileSystemType(TYPE_NONE) {
  std::memset(m_label, 0, sizeof(m_label));
  std::memset(m_mbr, 0, sizeof(m_mbr));
  std::memset(m_bootSector, 0, sizeof(m_bootSector));
  std::memset(m_fsInfo, 0, sizeof(m_fsInfo));
  std::memset(m_bootRecord2, 0, sizeof(m_bootRecord2));
  std::memset(&m_geometry, 0, sizeof(m_geometry));

  if (label) {
    m_labelLength = labelLength < kMaxLabel ? labelLength : kMaxLabel;
    std::memcpy(m_label, label, m_labelLength);
  }

  // Every size below divides by the sector size, and the 512-byte images
  // must fit in one sector.
  if (!IsSupportedSectorSize(bytesPerSector)) {
    m_lastError = ERR_INVALID_GEOMETRY;
    return;
  }

  u64 bytes = static_cast<u64>(totalSectors) * bytesPerSector;
  // Exactly 2 GiB is still FAT16 at this point; one sector more is FAT32, and a forced type is
  // then ignored.
  u16 type = bytes > 0x80000000ull ? TYPE_FAT32 : TYPE_FAT16;
  if (type == TYPE_FAT16 && forcedType != 0 && bytes >= 0x10000000ull) {
    if (forcedType != TYPE_FAT16 && forcedType != TYPE_FAT32) {
      m_lastError = ERR_INVALID_FILE_SYSTEM;
      return;
    }
    type = forcedType;
  }
  m_fileSystemType = type;

  ErrorCode rc = ComputeGeometry();
  if (rc == ERR_SUCCESS) rc = BuildBootSector();
  if (rc == ERR_SUCCESS) rc = BuildMbr();
  if (rc != ERR_SUCCESS) {
    m_lastError = rc;
    return;
  }
  // Taken after the builds, which settle the type: 64 sectors for FAT16 with 512-byte sectors, or
  // the sectors of one cluster for FAT32, whose root directory is a cluster chain.
  m_rootAreaSectors = m_fileSystemType == TYPE_FAT16 ? kFat16RootEntries * 32 / bytesPerSector
                                                     : m_bootSector[13];
}

ErrorCode CKvSDisk::ComputeGeometry() {
  const u32 n = m_totalSectors;
  m_geometry.totalSectors = n;

  if (n >= kMaxSearchedTotal) {
    // Past the search: keep its largest even geometry and add cylinders.
    u32 perCylinder = static_cast<u32>(kMaxHeads) * kLargeSectorsPerTrack;
    m_geometry.heads = kMaxHeads;
    m_geometry.sectorsPerTrack = kLargeSectorsPerTrack;
    // For 20000000 sectors: 15872 per cylinder, 1260 cylinders, product 19998720, remainder 1280.
    m_geometry.cylinders = n / perCylinder;
    m_geometry.cylinderProduct = m_geometry.cylinders * perCylinder;
    m_geometry.remainder = n - m_geometry.cylinderProduct;
    return ERR_SUCCESS;
  }

  // The first pass accepts even track lengths alone; the second runs if that finds nothing. The
  // loops go upward and a candidate must beat bestGap, so among equal gaps the fewest cylinders
  // win, then the fewest heads.
  for (int pass = 1; pass <= 2; ++pass) {
    const bool evenOnly = pass == 1;
    bool chosen = false;
    u32 bestGap = 0x7FFFFFFF;
    u32 bc = 0, bh = 0, bs = 0;
    bool exact = false;
    for (u32 c = 1; c <= kMaxCylinders && !exact; ++c) {
      for (u32 h = 1; h <= kMaxHeads && !exact; ++h) {
        const u32 ch = c * h;
        for (u32 s = 1; s <= kMaxSectorsPerTrack; ++s) {
          const u32 p = ch * s;
          if (p < n) continue;
          if (p == n && (!evenOnly || s % 2 == 0)) {
            bc = c, bh = h, bs = s;
            chosen = exact = true;
            break;
          }
          // A point past the total stands for the one just before it in (c, h, s) order. For 1000
          // sectors, (1, 17, 59) is 1003, so (1, 17, 58) = 986 is weighed with a gap of 14.
          u32 pc = c, ph = h, ps = s - 1;
          if (s == 1) {
            if (h > 1) {
              ph = h - 1, ps = kMaxSectorsPerTrack;
            } else if (c > 1) {
              pc = c - 1, ph = kMaxHeads, ps = kMaxSectorsPerTrack;
            } else {
              // Totals of 0 and 1 end here.
              return ERR_INVALID_GEOMETRY;  // (1, 1, 1) has no predecessor
            }
          }
          if (evenOnly && ps % 2 != 0) continue;
          // Unsigned on purpose: a predecessor past the total wraps to a
          // huge gap and never qualifies.
          const u32 gap = n - pc * ph * ps;
          if (gap < bestGap) {
            bestGap = gap;
            bc = pc, bh = ph, bs = ps;
            chosen = true;
          }
        }
      }
    }
    if (chosen || pass == 2) {
      m_geometry.cylinders = bc;
      m_geometry.heads = static_cast<u16>(bh);
      m_geometry.sectorsPerTrack = static_cast<u8>(bs);
      m_geometry.cylinderProduct = bc * bh * bs;
      m_geometry.remainder = n - m_geometry.cylinderProduct;
      return ERR_SUCCESS;
    }
  }
  return ERR_SUCCESS;
}

ErrorCode CKvSDisk::BuildBootSector() {
  const u32 bps = m_bytesPerSector;
  const u32 spt = m_geometry.sectorsPerTrack;
  const u32 partition = m_geometry.cylinderProduct - spt;

  for (int attempt = 0; attempt < 2; ++attempt) {
    const bool fat32 = m_fileSystemType == TYPE_FAT32;
    u8* b = m_bootSector;
    std::memset(b, 0, kImageSize);
    b[0] = 0xEB, b[1] = 0x3E, b[2] = 0x90;
    std::memcpy(b + 3, "MSWIN4.1", 8);
    Put16(b, 11, bps);
    const u32 reserved = fat32 ? kFat32Reserved : kFat16Reserved;
    const u32 rootEntries = fat32 ? 0 : kFat16RootEntries;
    Put16(b, 14, reserved);
    b[16] = kFatCount;
    Put16(b, 17, rootEntries);
    // Must equal the low byte of the first FAT entry, which WriteFatStart sets to 0xF8.
    b[21] = 0xF8;
    Put16(b, 24, spt);
    Put16(b, 26, m_geometry.heads);
    Put32(b, 28, spt);

    const u32 minClusters = fat32 ? kFat32MinClusters : kFat16MinClusters;
    ClusterLayout chosen = {0, 0, 0};
    // Starts at 32 KiB per cluster and halves down to one sector, so the largest cluster that
    // still leaves enough clusters for the type wins. With 512-byte sectors f starts at 64.
    for (u32 f = 0x8000 / bps; f >= 1; f /= 2) {
      ClusterLayout l = Layout(partition, bps, reserved, rootEntries, f, fat32);
      if (l.clusters >= minClusters) {
        chosen = l;
        break;
      }
    }
    if (chosen.sectorsPerCluster == 0) return ERR_GEOMETRY_CALC;
    // Readers tell the FAT type by the cluster count and would take this volume for FAT32, so the
    // second attempt rebuilds the sector from zero as FAT32.
    if (!fat32 && chosen.clusters >= kFat32MinClusters) {
      m_fileSystemType = TYPE_FAT32;
      continue;
    }
    b[13] = static_cast<u8>(chosen.sectorsPerCluster);

    if (fat32) {
      Put32(b, 32, partition);
      Put32(b, 36, chosen.fatSize);
      Put32(b, 44, 2);  // root directory cluster
      Put16(b, 48, 1);  // FSInfo sector
      Put16(b, 50, 6);  // backup boot sector
      b[64] = 0x80;
      b[66] = 0x29;
      std::memcpy(b + 82, "FAT32   ", 8);
    } else {
      if (partition < 65536) {
        Put16(b, 19, partition);
      } else {
        Put32(b, 32, partition);
      }
      Put16(b, 22, chosen.fatSize);
      b[36] = 0x80;
      b[38] = 0x29;
      std::memcpy(b + 54, "FAT16   ", 8);
    }
    b[510] = 0x55, b[511] = 0xAA;

    if (fat32) {
      std::memset(m_fsInfo, 0, kImageSize);
      Put32(m_fsInfo, 0, 0x41615252);
      Put32(m_fsInfo, 484, 0x61417272);
      // All ones in this field and the next mean that the free count and the next free cluster are
      // unknown, so a driver has to find them itself.
      Put32(m_fsInfo, 488, 0xFFFFFFFF);
      Put32(m_fsInfo, 492, 0xFFFFFFFF);
      Put32(m_fsInfo, 508, 0xAA550000);
      std::memset(m_bootRecord2, 0, kImageSize);
      m_bootRecord2[510] = 0x55, m_bootRecord2[511] = 0xAA;
    }
    return ERR_SUCCESS;
  }
  return ERR_GEOMETRY_CALC;
}

ErrorCode CKvSDisk::BuildMbr() {
  const u32 first = m_geometry.sectorsPerTrack;
  const u32 count = m_geometry.cylinderProduct - first;
  u8* m = m_mbr;
  std::memset(m, 0, kImageSize);
  std::memcpy(m, kBootCode, kBootCodeSize);
  u8* e = m + 446;
  e[0] = 0x80;
  e[4] = m_fileSystemType == TYPE_FAT16 ? 0x06 : 0x0B;
  Put32(e, 8, first);
  Put32(e, 12, count);
  m[510] = 0x55, m[511] = 0xAA;

  ErrorCode rc = FindChs(m_bytesPerSector == 512 ? first + 1 : first, e + 1);
  if (rc != ERR_SUCCESS) return rc;
  // Here first + count is the geometry's product, which counted from 1 is its last sector.
  return FindChs(first + count, e + 5);
}

// Values count from 1: value (c x heads + h) x sectors per track + s is
// cylinder c, head h, sector s, for every point inside the geometry.
ErrorCode CKvSDisk::FindChs(u32 value, u8* chs) {
  const u32 spt = m_geometry.sectorsPerTrack;
  const u32 heads = m_geometry.heads;
  if (value == 0 || spt == 0 || heads == 0) return ERR_GEOMETRY_CALC;
  const u32 track = (value - 1) / spt;
  u32 s = (value - 1) % spt + 1;
  u32 h = track % heads;
  u32 c = track / heads;
  if (c >= m_geometry.cylinders) return ERR_GEOMETRY_CALC;
  // The cylinder field has ten bits, so later points are pinned to the last one it can express;
  // the entry's 32-bit start and count still give the true extent.
  if (c > 1023) {
    c = 1023, h = heads - 1, s = spt;
  }
  chs[0] = static_cast<u8>(h);
  // Cylinder bits 8 and 9 share this byte with the sector: cylinder 1000, sector 62 gives 0xFE
  // here and 0xE8 in the next byte.
  chs[1] = static_cast<u8>((s & 0x3F) | ((c >> 2) & 0xC0));
  chs[2] = static_cast<u8>(c);
  return ERR_SUCCESS;
}

// FAT16 gets the two reserved entries; FAT32 gets a third that ends the chain of cluster 2, the
// root directory named in the boot sector. A SetAt error returns at once with the earlier bytes
// already set.
ErrorCode CKvSDisk::WriteFatStart(CKvByteArray* buffer) {
  static const u8 kFat16Start[] = {0xF8, 0xFF, 0xFF, 0xFF};
  static const u8 kFat32Start[] = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
  const u8* bytes;
  u32 n;
  if (m_fileSystemType == TYPE_FAT16) {
    bytes = kFat16Start, n = sizeof(kFat16Start);
  } else if (m_fileSystemType == TYPE_FAT32) {
    bytes = kFat32Start, n = sizeof(kFat32Start);
  } else {
    return ERR_INVALID_FILE_SYSTEM;
  }
  for (u32 i = 0; i < n; ++i) {
    ErrorCode rc = buffer->SetAt(i, bytes[i]);
    if (rc != ERR_SUCCESS) return rc;
  }
  return ERR_SUCCESS;
}
