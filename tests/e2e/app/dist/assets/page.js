// Proves that the bundle's own scripts run under the page's policy.
document.body.dataset.bundle = 'ran';
document.getElementById('root').textContent = 'framework test page';
