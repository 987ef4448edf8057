// url_servers.h - what the URL tests know of the servers started for them: the addresses of
// this test's directory on each, and the requests the servers received.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace vektest {

// The servers serve the parent of every test's working directory, so that a file a test
// writes into its own directory is served below /<test directory>/.
class UrlServers {
  public:
    UrlServers()
        : dir_(std::filesystem::current_path().filename().string()), http_(Port("http.port")),
          ftp_(Port("ftp.port")) {}

    bool Ready() const { return !http_.empty() && !ftp_.empty(); }
    std::string HttpRoot() const { return "http://127.0.0.1:" + http_ + "/"; }
    std::string FtpRoot() const { return "ftp://127.0.0.1:" + ftp_ + "/"; }
    std::string HttpDir() const { return HttpRoot() + dir_ + "/"; }
    std::string FtpDir() const { return FtpRoot() + dir_ + "/"; }
    std::string Http(const std::string& file) const { return HttpDir() + file; }
    std::string Ftp(const std::string& file) const { return FtpDir() + file; }
    // The path of a file of this test's directory as a request names it.
    std::string Path(const std::string& file) const { return "/" + dir_ + "/" + file; }

    // Requests received with this verb ("GET" or "RETR") for exactly this path.
    int Requests(const std::string& verb, const std::string& path) const {
        std::ifstream log("../servers/requests.log");
        const std::string wanted = verb + " " + path;
        int count = 0;
        for (std::string line; std::getline(log, line);) {
            count += line == wanted ? 1 : 0;
        }
        return count;
    }
    int Downloads(const std::string& file) const {
        return Requests("GET", Path(file)) + Requests("RETR", Path(file));
    }

  private:
    static std::string Port(const char* name) {
        std::ifstream in(std::string("../servers/") + name);
        std::string port;
        in >> port;
        return port;
    }

    std::string dir_;
    std::string http_;
    std::string ftp_;
};

} // namespace vektest
