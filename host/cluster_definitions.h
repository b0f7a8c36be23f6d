// The report definitions of a cluster's project, shared by its nodes as a
// project's metadata is shared by every server of a cluster: a folder under
// the shared UNC root holds one small file per definition. A node writes
// each definition it makes there before it publishes a cube of it, and a
// node asked for a definition it does not hold (a cube another node
// announced) reads it from there; without it, a node that validates its pool
// against its metadata would find the other nodes' cubes invalid and delete
// them on every node.
//
//   ClusterDefinitions shared(uncRoot / kClusterDefinitionsFolder);
//   shared.Write(fields, error);             // "<definition id>.definition"
//   if (shared.Read(id, fields)) ...
#pragma once

#include <filesystem>
#include <string>

#include "host/report_definition.h"

namespace CubeHost {

// Node names hold no '_', so no node's folder has this name.
inline constexpr const char* kClusterDefinitionsFolder = "_definitions";

class ClusterDefinitions {
 public:
  explicit ClusterDefinitions(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // The definition's id and name; a file already there is kept. False (with
  // `error`) when it cannot be written.
  bool Write(const ReportDefinitionFields& fields, std::string& error) const;
  // False when no node wrote the definition, or its file is not one.
  bool Read(const GUID& id, ReportDefinitionFields& fields) const;

  const std::filesystem::path& Folder() const { return folder_; }

 private:
  std::filesystem::path FileOf(const GUID& id) const;
  std::filesystem::path folder_;
};

}  // namespace CubeHost
