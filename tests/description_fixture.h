// A test of the description-file readers: a private directory for its files,
// a command line to name them, and a capture of what goes to standard output.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "io/args.h"
#include "io/console.h"

class DescriptionFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/gsudis_desc_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Runs `run` with standard output going to a file and returns what it wrote.
  std::string CaptureOutput(const std::function<void()>& run) {
    console::TryFlush();
    std::string path = dir_ + "/stdout";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    int saved = ::dup(STDOUT_FILENO);
    ::dup2(fd, STDOUT_FILENO);
    run();
    console::TryFlush();
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(fd);
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Sets the command line; the words stay alive for the rest of the test.
  void SetCommandLine(std::vector<std::string> words) {
    words_ = std::move(words);
    argv_.clear();
    for (std::string& word : words_) argv_.push_back(word.data());
    argv_.push_back(nullptr);
    args::SetArgs(static_cast<int>(words_.size()), argv_.data());
  }

  std::string dir_;
  std::vector<std::string> words_;
  std::vector<char*> argv_;
};
