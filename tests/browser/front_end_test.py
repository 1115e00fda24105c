"""The front-end page in headless Chromium against the running service.

Run by run.sh with Debian's own Python (/usr/bin/python3, which has python3-selenium), inside
the sandbox where the service, its database and nothing else are running. This module
serves the page on port 3021 itself.
"""
import functools
import http.server
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as seen
from selenium.webdriver.support.ui import WebDriverWait

ALLOWED = 'http://localhost:3021/'
REFUSED = 'http://127.0.0.1:3021/'
PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'page')
CHROMIUM = os.environ.get('CHROMIUM', '/usr/bin/chromium')
CHROMEDRIVER = os.environ.get('CHROMEDRIVER', '/usr/bin/chromedriver')
# Only a guard against a hang: every wait below ends as soon as what it waits for happens.
PATIENCE = 120


class PageHandler(http.server.SimpleHTTPRequestHandler):
    def end_headers(self):
        self.send_header('Cache-Control', 'no-store')
        super().end_headers()

    def log_message(self, *args):
        pass


class PageServer(http.server.ThreadingHTTPServer):
    # One socket for both origins: localhost may resolve to ::1 first, 127.0.0.1 is IPv4.
    address_family = socket.AF_INET6

    def server_bind(self):
        self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        super().server_bind()


def stored_count(title):
    """Rows of the events table with this title, read with psql over the PG* variables."""
    out = subprocess.run(
        ['psql', '-X', '-At', '-v', f'title={title}', '-f', '-'],
        input="SELECT count(*) FROM events WHERE title = :'title';",
        capture_output=True, text=True, check=True)
    return int(out.stdout.strip())


def wait_for_log_line(pattern):
    """Waits until the service's log holds a line that matches; the line may follow the reply."""
    expression = re.compile(pattern)

    def logged(_):
        with open(os.environ['SERVICE_LOG'], encoding='utf-8', errors='replace') as log:
            return any(expression.search(line) for line in log)

    WebDriverWait(None, PATIENCE, poll_frequency=0.05).until(
        logged, f'no line in the service log matches {pattern}')


class FrontEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Listening before the browser starts, so no page load can come too early.
        cls.server = PageServer(('::', 3021), functools.partial(PageHandler, directory=PAGE))
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.profile = tempfile.mkdtemp(prefix='chromium-profile-')

        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ('--headless', '--no-sandbox', '--disable-gpu', '--disable-quic',
                     '--no-first-run', '--disable-background-networking',
                     '--disable-component-update', '--disable-sync',
                     f'--user-data-dir={cls.profile}'):
            options.add_argument(flag)
        # Selenium looks for a driver of its own (and would download one) only when the
        # path it was given is missing.
        if not os.access(CHROMEDRIVER, os.X_OK):
            raise RuntimeError(f'no chromedriver at {CHROMEDRIVER}')
        cls.driver = webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER), options=options)
        cls.driver.set_script_timeout(PATIENCE)
        cls.driver.set_page_load_timeout(PATIENCE)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.shutdown()
        cls.server.server_close()
        shutil.rmtree(cls.profile, ignore_errors=True)

    def until(self, condition, message):
        return WebDriverWait(self.driver, PATIENCE).until(condition, message)

    def test_allowed_origin_stores_an_event_with_credentials_and_lists_it_back(self):
        d = self.driver
        d.get(ALLOWED)
        title = f'Concierto {time.time_ns()}'
        d.find_element(By.NAME, 'title').send_keys(title)
        d.find_element(By.NAME, 'location').send_keys('Plaza Mayor')
        d.find_element(By.NAME, 'date').send_keys('2025-06-01')
        d.find_element(By.CSS_SELECTOR, 'button[type=submit]').click()

        self.until(seen.text_to_be_present_in_element((By.ID, 'events'), title),
                   'the stored event was not listed')
        self.assertEqual(d.find_element(By.ID, 'status').text, '201 Evento creado correctamente')
        self.assertEqual(stored_count(title), 1)
        # The JSON content type made the browser ask first; the service answered the preflight.
        wait_for_log_line(r'\| 204 \|.*\| OPTIONS\s+"/events"')

        listed = d.execute_script('return listEvents()')
        self.assertTrue(any(e['title'] == title and e['location'] == 'Plaza Mayor' for e in listed),
                        listed)

    def test_page_of_a_refused_origin_is_blocked_and_stores_nothing(self):
        d = self.driver
        d.get(REFUSED)
        title = f'Intruso {time.time_ns()}'

        stored = d.execute_script(
            'return storeEvent({title: arguments[0]})'
            '.then(() => "stored", (e) => `${e.name}: ${e.message}`)', title)
        self.assertEqual(stored, 'TypeError: Failed to fetch')
        listed = d.execute_script(
            'return listEvents().then(() => "listed", (e) => `${e.name}: ${e.message}`)')
        self.assertEqual(listed, 'TypeError: Failed to fetch')

        d.find_element(By.NAME, 'title').send_keys(title)
        d.find_element(By.CSS_SELECTOR, 'button[type=submit]').click()
        self.until(seen.text_to_be_present_in_element((By.ID, 'status'), 'error:'),
                   'the page showed no error')

        self.assertEqual(stored_count(title), 0)
        wait_for_log_line(r'\| 403 \|.*\| OPTIONS\s+"/events"')


if __name__ == '__main__':
    unittest.main(verbosity=2)
