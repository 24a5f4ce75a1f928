#pragma once
// What the catalogue needs of a DirectX plug-in scanner, so the list logic does not depend on
// DirectShow: the Windows scanner asks the real filter mapper, tests use a scripted one.

#include <functional>
#include <memory>
#include <string>

namespace qf {

class IPlugScanner {
 public:
  virtual ~IPlugScanner() = default;

  // Turns the progress display on or off for a later Scan.
  virtual void SetShowProgress(bool on) = 0;
  // Probes every candidate and fills both lists; may throw when a filter's properties
  // cannot be read.
  virtual void Scan(bool useExclusionList) = 0;

  // Filters the enumeration yielded, excluded and unbindable ones included.
  virtual int CandidateCount() const = 0;
  // Sorted "friendly name=CLSID" lines, after a scan.
  virtual int DirectXCount() const = 0;
  virtual const std::string& DirectXLine(int index) const = 0;
  virtual int DXiCount() const = 0;
  virtual const std::string& DXiLine(int index) const = 0;
};

// Makes a scanner: constructing it counts the candidates, and scans at once when doScan is
// true. The progress display is on only when both showProgress and doScan are.
using TPlugScannerFactory = std::function<std::unique_ptr<IPlugScanner>(
    bool useExclusionList, bool showProgress, bool doScan)>;

}  // namespace qf
